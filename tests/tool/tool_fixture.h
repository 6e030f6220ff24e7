// pvr-host end to end: the stand-in service in the test's process, the tool as a subprocess
// pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tool_process.h"
#include "zarvo_emulator.h"

class ToolTest : public testing::Test {
 protected:
  // Distinctive, so that a test can tell it never reaches the tool's output.
  static constexpr const char* kPassword = "pw-K9v-Tq2-zarvo";

  void SetUp() override {
    EmulatorOptions options;
    options.password = kPassword;
    options.quiet = true;
    m_standIn = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(m_standIn->Start()) << m_standIn->LastError();
  }

  ZarvoEmulator& StandIn() { return *m_standIn; }

  // The service, the account and `env` on top.
  std::map<std::string, std::string> Environment(std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> result = {{"ZARVO_API_URL", m_standIn->BaseUrl()},
                                                 {"ZARVO_SITE_URL", m_standIn->BaseUrl()},
                                                 {"ZARVO_LOGIN", "demo"},
                                                 {"ZARVO_PASSWORD", kPassword}};
    for (const auto& [name, value] : env)
      result[name] = value;
    return result;
  }

  ToolRun Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    return RunTool(args, Environment(std::move(env)));
  }

  static Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        << errors << "\n"
        << text;
    return value;
  }

 private:
  std::unique_ptr<ZarvoEmulator> m_standIn;
};

// What a run printed, for failure messages.
inline std::string Printed(const ToolRun& run) {
  return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out.substr(0, 4000) +
         "\n--- stderr\n" + run.err;
}
