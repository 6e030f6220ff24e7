// /watch/ID: a page that plays one channel in the browser (mpegts.js feeding the stream to Media
// Source Extensions, no transcoding), with the programme now and next and controls to the
// previous and next channel, which switch without reloading the page.
#pragma once

#include <string>

#include "page_view.h"

// `id` as the path gave it.
PageReply WatchPage(const GatewayView& view, const PageRequest& request, const std::string& id);
