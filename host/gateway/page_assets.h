// The files the pages load from the gateway itself, built into it: their stylesheet, their
// scripts and mpegts.js (which plays MPEG-TS in the browser through Media Source Extensions).
#pragma once

#include <string>
#include <vector>

#include "page_view.h"

// "/assets/NAME?v=VERSION": a new build's file has a new URL, so browsers may keep each a week.
std::string AssetPath(const std::string& name);
PageReply AssetReply(const std::string& name, const PageRequest& request);
// A page's head, up to its body: `title`, the stylesheet and `scripts` (run in order once the
// page is read).
std::string PageHead(const std::string& title, const PageRequest& request,
                     const std::vector<std::string>& scripts);
