// How a stand-in stream says which channel it is, for the checker to read back.
#pragma once

#include <string_view>

namespace channel_marks {
// The synthetic stream: in every data packet, followed by the channel id.
constexpr std::string_view kDataMarker = "ZARVO CH=";
// The watchable streams: the SDT's service provider; the service name is "<id> <channel name>".
constexpr std::string_view kProvider = "Zarvo.TV stand-in";
}  // namespace channel_marks
