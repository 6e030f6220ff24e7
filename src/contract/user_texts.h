// Texts the add-on shows its user, in one place: hosts and tools that look for them include this.
#pragma once

// The notification a refused login at creation queues: the host's translation of the add-on's
// string kLoginFailedTextId when it has one, else this text.
inline constexpr char kLoginFailedText[] = "Login to Zarvo.TV failed.";
inline constexpr int kLoginFailedTextId = 30100;

// The name of the group the add-on makes of the account's favourite channels.
inline constexpr char kFavoritesGroupText[] = "Избранное";

// The notification a timeshift buffer queues once when its cache cannot be written (a full
// disk): the stream goes on live, without pause and seek.
inline constexpr char kCacheWriteFailedText[] =
    "Timeshift stopped: the cache could not be written. Playing live.";
inline constexpr int kCacheWriteFailedTextId = 30101;
