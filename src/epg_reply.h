// The guide's replies read as they parse, without a document: "epg3" (every channel, a span of
// hours) straight into the guide builder, "epg" (one channel, one day) into entries.
#pragma once

#include <stdint.h>

#include <string>

#include "epg_guide.h"
#include "json_reply.h"
#include "service_types.h"

// One "epg3" reply into `builder`: the programmes whose "ut_start" is a time (a number from 0 to
// 2^31 - 1; a fraction is cut), under the channel members named by an id's decimal text. The
// text is decoded in place. A reply that is not JSON, is an error envelope or has no "epg3"
// object adds nothing (what it had added is taken back) and reads as no guide: `hasGuide` false.
ReplyStatus ReadEpgSpan(std::string& text, EpgGuideBuilder& builder, bool& hasGuide);

// One "epg" reply: the programmes with both times, the end after the start, for `channelId`.
// `hasList` is false when the reply is not JSON, an error envelope or has no "epg" array.
ReplyStatus ReadEpgDay(std::string& text, int32_t channelId, EpgEntryList& entries, bool& hasList);
