// The gateway's page for people at /: every channel with what is on now and next, the tuners in
// use with their viewers, and the addresses to copy into players; readable without JavaScript,
// its script refreshing what is on from /now.json.
#pragma once

#include "page_view.h"

PageReply HomePage(const GatewayView& view, const PageRequest& request);
// What is on now and next on every channel, and the tuners in use, for the pages' scripts.
PageReply NowJson(const GatewayView& view, const PageRequest& request);
