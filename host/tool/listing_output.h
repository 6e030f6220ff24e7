// Listings: an aligned table for people, or JSON for scripts (UTF-8 kept readable).
#pragma once

#include <json/value.h>

#include <ostream>
#include <vector>

#include "text_table.h"
#include "xbmc_pvr_types.h"

void PrintJson(const Json::Value& document, std::ostream& out);
Json::Value ChannelJson(const PVR_CHANNEL& channel);
// Id, name, radio flag and icon of each channel.
TextTable ChannelTable(const std::vector<PVR_CHANNEL>& channels);
// `document` when `json` is set, else `table`, on standard output.
void PrintListing(const TextTable& table, const Json::Value& document, bool json);
