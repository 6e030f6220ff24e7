// The add-on library loaded into an in-process host, logged in to a scripted service.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "addon_library.h"
#include "faulty_host.h"
#include "scripted_server.h"
#include "scripted_session.h"

// Scripts the service's answers, loads the add-on against an in-process host and hands tests the
// add-on's function table. The constructor prepares replies and settings, and Create() starts the
// add-on and fills m_pvr. A test that needs another catalogue therefore scripts it before calling
// Create().
const char kSite[] = "http://icons.example:8081";
const char kCatalogue[] = R"({"groups":[
  {"name":"B","channels":[{"id":5,"name":"Five","icon":"/i/5.png"},
                          {"id":1001,"name":"Radio","icon":"/i/r.png"}]},
  {"name":"A","channels":[{"id":3,"name":"Three","icon":""}]}]})";

inline PVR_CHANNEL Channel(uint32_t id) {
  PVR_CHANNEL channel;
  memset(&channel, 0, sizeof(channel));
  channel.uniqueId = id;
  return channel;
}

class PublishingTest : public ::testing::Test {
 protected:
  PublishingTest() {
    ScriptSession(m_server);
    m_server.Script("channel_list", 200, kCatalogue);
    m_server.Script("favorites", 200, R"({"favorites":[{"channel_id":7},{"channel_id":"3"}]})");
    m_host.SetSetting("login", "viewer");
    m_host.SetSetting("password", "secret");
    m_host.SetSetting("enable_timeshift", false);
  }
  // A test that stopped before Create() succeeded has nothing to destroy. The destructor body runs
  // while the host and server members still exist.
  ~PublishingTest() override {
    if (m_created)
      m_library.Destroy();
  }

  void Create(bool favoritesGroup = true) {
    m_host.SetSetting("add_favorites_group", favoritesGroup);
    ASSERT_TRUE(m_library.IsLoaded()) << m_library.Error();
    PVR_PROPERTIES properties = {"", ""};
    ASSERT_EQ(m_library.Create(m_host.Handle(), &properties), ADDON_STATUS_OK);
    m_created = true;
    m_library.GetAddon(&m_pvr);
    // Requests made while the add-on started are forgotten, so Count() tells what the test's own
    // calls caused.
    m_server.ClearRequests();
  }

  // Members are built in this order and destroyed in reverse: m_api needs the server's address,
  // and the library goes before the host and server.
  ScriptedServer m_server;
  ScopedEnv m_api{"ZARVO_API_URL", m_server.BaseUrl()};
  ScopedEnv m_site{"ZARVO_SITE_URL", kSite};
  FaultyHost m_host;
  AddonLibrary m_library;
  PVRClient m_pvr = {};
  ADDON_HANDLE_STRUCT m_handle = {};
  bool m_created = false;
};
