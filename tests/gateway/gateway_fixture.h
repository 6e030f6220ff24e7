// `pvr-host serve` end to end: the stand-in service in the test's process, the gateway as a
// subprocess pointed at it, and real clients (curl, ffprobe, tv_validate_file) against it.
// Every reply a test fetched and everything the gateway printed is checked for secrets.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "gateway_process.h"
#include "tool_process.h"
#include "zarvo_emulator.h"

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // what curl said, when it failed
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct PlaylistEntry {
  std::map<std::string, std::string> attributes;
  std::string title;
  std::string url;
};

class GatewayTest : public testing::Test {
 protected:
  static constexpr const char* kPassword = "pw-G4t-Wy7-zarvo";

  void TearDown() override {
    if (m_gateway) {
      int code = m_gateway->Signal(SIGTERM);
      EXPECT_EQ(code, 0) << "pvr-host serve did not stop cleanly\n" << m_gateway->Err();
      m_seen += m_gateway->Err() + m_gateway->Out();
    }
    // The stand-in's session ids are 32 hexadecimal digits; its cookie is ZSID.
    static const std::regex kSession("[0-9a-f]{32}|ZSID");
    EXPECT_EQ(m_seen.find(kPassword), std::string::npos) << "the password got out";
    std::smatch found;
    EXPECT_FALSE(std::regex_search(m_seen, found, kSession))
        << "a session id got out: " << found.str();
  }

  void StartStandIn(EmulatorOptions options = {}) {
    options.password = kPassword;
    options.quiet = true;
    m_standIn = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(m_standIn->Start()) << m_standIn->LastError();
  }

  ZarvoEmulator& StandIn() { return *m_standIn; }

  std::map<std::string, std::string> Environment(const std::string& password = kPassword) {
    return {{"ZARVO_API_URL", m_standIn->BaseUrl()},
            {"ZARVO_SITE_URL", m_standIn->BaseUrl()},
            {"ZARVO_LOGIN", "demo"},
            {"ZARVO_PASSWORD", password}};
  }

  // Starts `pvr-host serve` on a free loopback port and waits until it serves; `launcher` (a
  // command that runs the rest of its arguments) goes before it.
  void StartGateway(std::vector<std::string> extra = {}, std::vector<std::string> launcher = {}) {
    if (!m_standIn)
      StartStandIn();
    std::vector<std::string> args = launcher;
    args.insert(args.end(), {PVR_HOST_BINARY, "serve", "--listen", "127.0.0.1:0"});
    args.insert(args.end(), extra.begin(), extra.end());
    m_gateway = std::make_unique<Subprocess>(args, Environment());
    ASSERT_TRUE(m_gateway->WaitForErr("SIGTERM stops")) << m_gateway->Err();
    std::smatch match;
    std::string err = m_gateway->Err();
    ASSERT_TRUE(std::regex_search(err, match, std::regex("serving on (http://[0-9.]+:[0-9]+)")));
    m_base = match[1];
  }

  Subprocess& Gateway() { return *m_gateway; }
  const std::string& Base() const { return m_base; }
  std::string Url(const std::string& path) const { return m_base + path; }

  // curl's view of GET `path` (or another request through `curlArgs`); bodies of streams are
  // left out of the secrets check, everything else goes in.
  // A stream is read until `streamBytes` have come (then curl is made to leave).
  Reply Fetch(const std::string& path, std::vector<std::string> curlArgs = {},
              size_t streamBytes = 0) {
    TempDir dir;
    std::vector<std::string> args = {"curl", "-s", "-S", "-D", dir.File("headers")};
    if (streamBytes > 0)
      args = {
          "sh",
          "-c",
          "curl \"$@\" | head -c " + std::to_string(streamBytes) + " > '" + dir.File("body") + "'",
          "sh",
          "-s",
          "-D",
          dir.File("headers"),
          "-o",
          "-"};
    else
      args.insert(args.end(), {"-o", dir.File("body")});
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    args.push_back(path.compare(0, 4, "http") == 0 ? path : Url(path));
    Subprocess curl(args, {});
    EXPECT_NE(curl.Wait(), -1) << "curl hung on " << path;
    Reply reply;
    reply.error = curl.Err();
    std::string headers = ReadFile(dir.File("headers"));
    reply.body = ReadFile(dir.File("body"));
    size_t start = headers.rfind("HTTP/1.1 ");  // the last response of any redirects
    if (start != std::string::npos)
      reply.status = atoi(headers.c_str() + start + 9);
    std::regex line("([A-Za-z0-9-]+): ([^\r\n]*)");
    for (auto it = std::sregex_iterator(headers.begin(), headers.end(), line);
         it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[1];
      for (char& c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = (*it)[2];
    }
    m_seen += headers;
    if (reply.Header("content-type") != "video/mp2t")
      m_seen += reply.body;
    return reply;
  }

  Json::Value Status() { return ParseJson(Fetch("/status" + m_tokenQuery).body); }

  static Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        << errors << "\n"
        << text.substr(0, 2000);
    return value;
  }

  static std::vector<PlaylistEntry> ParsePlaylist(const std::string& text) {
    std::vector<PlaylistEntry> entries;
    std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    size_t position = 0;
    while ((position = text.find("#EXTINF:", position)) != std::string::npos) {
      size_t lineEnd = text.find('\n', position);
      std::string info = text.substr(position, lineEnd - position);
      // As players read it: the address is the first line after the entry's that is no comment.
      while (lineEnd != std::string::npos && text.compare(lineEnd + 1, 1, "#") == 0 &&
             text.compare(lineEnd + 1, 8, "#EXTINF:") != 0)
        lineEnd = text.find('\n', lineEnd + 1);
      size_t urlEnd = text.find('\n', lineEnd + 1);
      PlaylistEntry entry;
      entry.url = text.substr(lineEnd + 1, urlEnd - lineEnd - 1);
      size_t comma = info.rfind("\",");
      entry.title = comma == std::string::npos ? "" : info.substr(comma + 2);
      std::string head = info.substr(0, comma + 1);
      for (auto it = std::sregex_iterator(head.begin(), head.end(), attribute);
           it != std::sregex_iterator(); ++it)
        entry.attributes[(*it)[1]] = (*it)[2];
      entries.push_back(entry);
      position = urlEnd;
    }
    return entries;
  }

  void Saw(const std::string& text) { m_seen += text; }

  static size_t FileSize(const std::string& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<size_t>(size);
  }

  // Waits until `file` holds at least `bytes`.
  static testing::AssertionResult Grows(const std::string& file, size_t bytes) {
    return WaitFor(
        std::to_string(bytes) + " bytes in " + file, [&] { return FileSize(file) >= bytes; },
        [&] { return std::to_string(FileSize(file)) + " bytes"; });
  }

  // A viewer that reads `path` into `file` until it is stopped.
  std::unique_ptr<Subprocess> Watch(const std::string& path, const std::string& file) {
    return std::make_unique<Subprocess>(
        std::vector<std::string>{"curl", "-s", "-S", "-o", file, Url(path)},
        std::map<std::string, std::string>{});
  }

  // A viewer that leaves once `file` holds `bytes` of `path`; fails when the stream ended first.
  // What it kept is cut to whole packets (a stopped viewer may have kept part of one).
  testing::AssertionResult Capture(const std::string& path, const std::string& file, size_t bytes) {
    std::unique_ptr<Subprocess> viewer = Watch(path, file);
    testing::AssertionResult grew = Grows(file, bytes);
    if (!grew)
      return grew << "\n" << viewer->Err();
    if (viewer->Wait(std::chrono::milliseconds(0)) != -1)
      return testing::AssertionFailure() << path << " ended by itself: " << viewer->Err();
    viewer->Signal(SIGTERM);
    std::filesystem::resize_file(file, FileSize(file) / 188 * 188);
    return testing::AssertionSuccess();
  }

  std::string m_tokenQuery;  // "?token=..." when the gateway was started with one

 private:
  std::unique_ptr<ZarvoEmulator> m_standIn;
  std::unique_ptr<Subprocess> m_gateway;
  std::string m_base;
  std::string m_seen;
};
