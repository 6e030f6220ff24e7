// Texts the add-on shows its user, in one place: hosts and tools that look for them include this.
#pragma once

// The notification a refused login at creation queues.
inline constexpr char kLoginFailedText[] = "Login to Zarvo.TV failed.";

// The name of the group the add-on makes of the account's favourite channels.
inline constexpr char kFavoritesGroupText[] = "Избранное";
