// A logged-in ZarvoTV against a scripted service, for the tests of what it reads from replies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "scripted_session.h"
#include "zarvo_tv.h"

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() { ScriptSession(m_server); }

  // Logged in on first use; the requests of the login are forgotten.
  ZarvoTV& Tv() {
    if (!m_tv) {
      m_tv = std::make_unique<ZarvoTV>(nullptr, "viewer", "secret");
      m_server.ClearRequests();
    }
    return *m_tv;
  }

  // The raw queries of the requests made to `function`, in order.
  std::vector<std::string> Queries(const std::string& function) const {
    std::vector<std::string> queries;
    for (const RecordedRequest& request : m_server.Requests()) {
      if (request.function == function)
        queries.push_back(request.query);
    }
    return queries;
  }

  ScriptedServer m_server;
  ScopedEnv m_api{"ZARVO_API_URL", m_server.BaseUrl()};
  std::unique_ptr<ZarvoTV> m_tv;
};
