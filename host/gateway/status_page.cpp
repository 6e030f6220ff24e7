/*
 * Gathers the gateway's counters into one JSON value and writes it either as JSON text or as a
 * small HTML page. Both forms come from StatusValue, so a key renamed there must be renamed in
 * StatusHtml too. The figures are read one after another from live parts, so they need not all
 * belong to the same instant.
 */
#include "status_page.h"

#include <json/json.h>

#include "gateway_routes.h"
#include "http_server.h"
#include "markup_text.h"
#include "served_guide.h"
#include "tuner_pool.h"

namespace {

std::string IsoTime(time_t when) {
  // Zero means no time is known, and gives an empty string instead of a date in 1970.
  if (when == 0)
    return "";
  struct tm utc;
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Json::Value StatusValue(GatewayContext& context) {
  Json::Value json(Json::objectValue);
  // One copy of the states feeds the rows, the tuners in use and the viewer sum, so these three
  // agree with each other.
  std::vector<TunerState> states = context.tuners.States();
  // Holding the pointer keeps this guide alive, and the channel pointers found in it valid, even
  // if a refresh replaces it meanwhile.
  std::shared_ptr<const GuideDocuments> guide = context.guide.Current();
  Json::Value tuners(Json::arrayValue);
  Json::UInt64 viewers = 0;
  for (const TunerState& state : states) {
    Json::Value tuner(Json::objectValue);
    tuner["channel"] = state.uid;
    // Before the first guide the name is left out altogether; with a guide that lacks the channel
    // it is an empty string. The HTML page shows both as an empty cell, since JsonCpp reads a
    // missing value as "".
    if (guide) {
      const LineupChannel* channel = guide->snapshot->lineup.Find(state.uid);
      tuner["name"] = channel ? channel->name : "";
    }
    tuner["viewers"] = static_cast<Json::UInt64>(state.viewers);
    tuner["bytes"] = static_cast<Json::Int64>(state.bytes);
    tuner["reconnects"] = state.reconnects;
    tuner["droppedViewers"] = state.dropped;
    tuner["workerPid"] = static_cast<int>(state.workerPid);
    tuner["since"] = IsoTime(state.since);
    tuners.append(tuner);
    viewers += state.viewers;
  }
  json["tunerCount"] = context.tuners.Capacity();
  json["tunersInUse"] = static_cast<int>(states.size());
  json["tuners"] = tuners;
  json["spareWorkerPid"] = static_cast<int>(context.tuners.SparePid());
  json["viewers"] = viewers;
  // Lifetime totals: a tuner that closed still counts.
  TunerTotals totals = context.tuners.Totals();
  json["bytes"] = static_cast<Json::Int64>(totals.bytes);
  json["reconnects"] = static_cast<Json::Int64>(totals.reconnects);
  json["droppedViewers"] = static_cast<Json::Int64>(totals.droppedViewers);
  json["refusedHosts"] = static_cast<Json::Int64>(context.refusedHosts.load());
  json["refusedAddresses"] = static_cast<Json::Int64>(context.refusedAddresses.load());
  // Without a server the three connection keys are absent, not zero, so scripts must allow for
  // that.
  if (context.server) {
    json["connections"] = static_cast<Json::UInt64>(context.server->Active());
    json["connectionsWaiting"] = static_cast<Json::UInt64>(context.server->Waiting());
    json["connectionsRefused"] = static_cast<Json::Int64>(context.server->RefusedConnections());
  }
  json["viewersServed"] = static_cast<Json::Int64>(context.viewersServed.load());
  json["refusedTunes"] = static_cast<Json::Int64>(context.refused.load());
  json["startedAt"] = IsoTime(context.startedAt);
  Json::Value guideJson(Json::objectValue);
  // Until a guide has been read, the time is empty and the counts are 0, which keeps the keys
  // present and their types the same.
  guideJson["lastRefresh"] = guide ? IsoTime(guide->refreshedAt) : "";
  guideJson["channels"] = guide ? static_cast<int>(guide->snapshot->lineup.channels.size()) : 0;
  guideJson["programmes"] = guide ? static_cast<Json::UInt64>(guide->programmes) : 0;
  guideJson["days"] = context.options.guideDays;
  json["guide"] = guideJson;
  return json;
}

}  // namespace

std::string StatusJson(GatewayContext& context) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, StatusValue(context)) + "\n";
}

std::string StatusHtml(GatewayContext& context) {
  Json::Value json = StatusValue(context);
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Zarvo.TV gateway</title>"
      "<meta http-equiv=\"refresh\" content=\"5\"></head><body>\n<h1>Zarvo.TV gateway</h1>\n<p>"
      "Tuners in use: " +
      std::to_string(json["tunersInUse"].asInt()) + " of " +
      std::to_string(json["tunerCount"].asInt()) + "; viewers: " + json["viewers"].asString() +
      "; reconnects: " + json["reconnects"].asString() + "</p>\n";
  html +=
      "<table border=\"1\"><tr><th>channel</th><th>name</th><th>viewers</th><th>bytes</th>"
      "<th>reconnects</th><th>since</th></tr>\n";
  for (const Json::Value& tuner : json["tuners"]) {
    html += "<tr><td>" + tuner["channel"].asString() + "</td><td>" +
            XmlEscaped(tuner["name"].asString()) + "</td><td>" + tuner["viewers"].asString() +
            "</td><td>" + tuner["bytes"].asString() + "</td><td>" + tuner["reconnects"].asString() +
            "</td><td>" + tuner["since"].asString() + "</td></tr>\n";
  }
  html += "</table>\n<p>Guide: " + json["guide"]["channels"].asString() + " channels, " +
          json["guide"]["programmes"].asString() + " programmes, last refreshed " +
          json["guide"]["lastRefresh"].asString() + "</p>\n</body></html>\n";
  return html;
}
