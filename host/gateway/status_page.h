// /status: tuners in use, viewers, bytes, reconnects and the last guide refresh, as JSON for
// scripts and as a small HTML page for people.
#pragma once

#include <string>

struct GatewayContext;

std::string StatusJson(GatewayContext& context);
std::string StatusHtml(GatewayContext& context);
