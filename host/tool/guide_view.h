// The programme guide of one channel as the add-on hands it over, and what is on when.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "xbmc_pvr_types.h"

class AddonSession;

struct GuideItem {
  time_t start;
  time_t end;
  std::string title;
};

struct GuideWindow {
  time_t now;
  time_t start;  // whole hours: the add-on asks the service for whole hours only
  time_t end;
  time_t shownUntil;  // now + the hours asked for
};

// From a few hours back, so that a long programme running now is known, to `hours` ahead.
GuideWindow MakeGuideWindow(time_t now, double hours);
// In start order.
std::vector<GuideItem> Programmes(AddonSession& session, const PVR_CHANNEL& channel,
                                  const GuideWindow& window);
const GuideItem* OnAt(const std::vector<GuideItem>& programmes, time_t when);
const GuideItem* NextAfter(const std::vector<GuideItem>& programmes, time_t when);
// "18:00-18:45" in local time.
std::string TimeSpan(const GuideItem& programme);
// "18:00-18:45  News", or "-" for none.
std::string Describe(const GuideItem* programme);
