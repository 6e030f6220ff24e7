// Texts the add-on shows its user, in one place: hosts and tools that look for them include this.
#pragma once

// The notification a refused login at creation queues: the host's translation of the add-on's
// string kLoginFailedTextId when it has one, else this text.
inline constexpr char kLoginFailedText[] = "Login to Zarvo.TV failed.";
inline constexpr int kLoginFailedTextId = 30100;

// The name of the group the add-on makes of the account's favourite channels.
inline constexpr char kFavoritesGroupText[] = "Избранное";
