// Faults on demand (in-process and through the control endpoints) and what the log shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "emulator_client.h"
#include "stuck_deadline.h"
#include "zarvo_emulator.h"

namespace {

class EmulatorFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatorOptions options;
    options.bitrateKbps = 0;
    options.password = "Sup3r-Secret!";
    options.logSink = log.Sink();
    emulator = std::make_unique<ZarvoEmulator>(options);
    ASSERT_TRUE(emulator->Start()) << emulator->LastError();
    client = std::make_unique<EmulatorClient>(emulator->Port());
    cookie = client->Login("demo", "Sup3r-Secret!");
    ASSERT_FALSE(cookie.empty());
  }

  int Status(const std::string& function) {
    return client->Get("/v2.0/json/" + function, cookie).status;
  }

  LogCapture log;
  std::unique_ptr<ZarvoEmulator> emulator;
  std::unique_ptr<EmulatorClient> client;
  std::string cookie;
};

TEST_F(EmulatorFaultTest, Fail503AnswersTheNextRequestsThenRecovers) {
  emulator->Fail503(2);
  EXPECT_EQ(Status("settings"), 503);
  EXPECT_EQ(Status("channel_list"), 503);
  EXPECT_EQ(Status("channel_list"), 200);
  EXPECT_EQ(emulator->Requests(),
            (std::vector<std::string>{"login", "settings", "channel_list", "channel_list"}));
  EXPECT_NE(log.Text().find("settings -> 503"), std::string::npos) << log.Text();
}

TEST_F(EmulatorFaultTest, FailHttpAnswersAnyStatusAndReplacedRepliesStandInForAnyName) {
  emulator->FailHttp(1, 500);
  EXPECT_EQ(Status("settings"), 500);
  EXPECT_EQ(Status("settings"), 200);
  EXPECT_EQ(client->Get("/control/failhttp?n=1&status=502").status, 200);
  EXPECT_EQ(Status("settings"), 502);
  EXPECT_EQ(client->Get("/control/failhttp?n=1&status=200").status, 400) << "not a failure";

  emulator->ReplaceReply("channel_list", "{\"error\": {\"code\": 5}}");
  emulator->ReplaceReply("no_such_function", "{}", std::chrono::milliseconds(100));
  HttpReply replaced = client->Get("/v2.0/json/channel_list", cookie);
  EXPECT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.body, "{\"error\": {\"code\": 5}}");
  EXPECT_EQ(client->Get("/v2.0/json/no_such_function", cookie).body, "{}");
  emulator->ReplaceReply("channel_list", "");
  EXPECT_NE(client->Get("/v2.0/json/channel_list", cookie).body.find("\"groups\""),
            std::string::npos)
      << "its own reply again";
  EXPECT_NE(log.Text().find("channel_list -> 200, replaced reply (fault)"), std::string::npos)
      << log.Text();
}

// A raw connection, so the headers can be seen to arrive before the body.
class RawRequest {
 public:
  RawRequest(int port, const std::string& target, const std::string& cookie) {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string request =
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
      send(m_socket, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  ~RawRequest() { close(m_socket); }

  // Reads until `wanted` appears, the peer closes, or nothing comes for `quiet`.
  bool ReadUntil(const std::string& wanted, std::chrono::milliseconds quiet) {
    char buffer[4096];
    while (m_received.find(wanted) == std::string::npos) {
      pollfd fd{m_socket, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) {
        return false;
      }
      ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return m_received.find(wanted) != std::string::npos;
      }
      m_received.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& Received() const { return m_received; }

 private:
  int m_socket = -1;
  std::string m_received;
};

TEST_F(EmulatorFaultTest, StallSendsHeadersThenHoldsTheBodyUntilStop) {
  emulator->StallReplies(1, std::chrono::minutes(5));
  RawRequest stalled(emulator->Port(), "/v2.0/json/settings", cookie);
  ASSERT_TRUE(stalled.ReadUntil("\r\n\r\n", kStuck)) << "headers";
  EXPECT_EQ(stalled.Received().rfind("HTTP/1.1 200", 0), 0u) << stalled.Received();
  EXPECT_FALSE(stalled.ReadUntil("settings", std::chrono::milliseconds(300))) << "no body yet";
  EXPECT_EQ(Status("settings"), 200) << "only one reply stalls";
  emulator->Stop();  // must not wait for the five minutes
}

TEST_F(EmulatorFaultTest, ShortStallDeliversTheWholeBody) {
  emulator->StallReplies(1, std::chrono::milliseconds(200));
  Json::Value reply = client->Call("settings", "", cookie);
  EXPECT_EQ(reply["settings"]["streamer"].asString(), "1");
  EXPECT_NE(log.Text().find("stalled 200 ms"), std::string::npos) << log.Text();
}

TEST_F(EmulatorFaultTest, ControlEndpointsArmTheFaults) {
  struct Case {
    std::string control;
    int status;
  } cases[] = {{"fail503?n=1", 200},  {"stall?n=0&ms=0", 200}, {"drop?bytes=5000", 200},
               {"refuse?on=1", 200},  {"refuse?on=0", 200},    {"expire", 200},
               {"fail503?n=-1", 400}, {"fail503", 400},        {"stall?n=1", 400},
               {"no_such", 400}};
  for (const Case& c : cases) {
    EXPECT_EQ(client->Get("/control/" + c.control).status, c.status) << c.control;
  }
  EXPECT_EQ(Status("settings"), 503) << "fail503 armed";
  EXPECT_EQ(ErrorCode(client->Call("settings", "", cookie)), 11) << "expire";
  cookie = client->Login("demo", "Sup3r-Secret!");
  std::string stream = client->StreamTarget(5, cookie);
  EXPECT_EQ(client->ReadStream(stream, 1 << 20).size(), 5000u) << "drop armed";
  HttpReply requests = client->Get("/control/requests");
  EXPECT_EQ(requests.body.rfind("[\"login\", \"settings\"", 0), 0u) << requests.body;
}

TEST_F(EmulatorFaultTest, RefusedStreamsAnswer403UntilLifted) {
  std::string stream = client->StreamTarget(5, cookie);
  int status = 0;
  emulator->RefuseStreams(true);
  client->ReadStream(stream, 1000, &status);
  EXPECT_EQ(status, 403);
  emulator->RefuseStreams(false);
  EXPECT_EQ(client->ReadStream(stream, 1000, &status).size(), 1000u);
  EXPECT_EQ(status, 200);
}

TEST_F(EmulatorFaultTest, LogNamesFunctionsAndStatusButNoSecret) {
  std::string sid = cookie.substr(cookie.find('=') + 1);
  std::string stream = client->StreamTarget(5, cookie);
  std::string token = stream.substr(stream.find("token=") + 6);
  client->ReadStream(stream, 10000);
  client->Get(stream + "x");
  client->Get("/nowhere?token=" + token);
  client->Call("login", "login=demo&pass=Sup3r-Secret!", cookie);
  client->Call("logout", "", cookie);
  emulator->Stop();
  std::string text = log.Text();
  for (const char* expected : {"login", "get_url cid=5 -> 200", "stream 5 -> 200",
                               "stream 5 -> 403", "logout -> 200", "-> 404"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  for (const std::string& secret : {std::string("Sup3r-Secret!"), sid, token}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
}

TEST_F(EmulatorFaultTest, ErrorsOfStartAreClear) {
  EmulatorOptions taken;
  taken.port = emulator->Port();
  taken.logSink = [](const std::string&) {};
  ZarvoEmulator second(taken);
  EXPECT_FALSE(second.Start());
  EXPECT_NE(second.LastError().find(std::to_string(emulator->Port())), std::string::npos)
      << second.LastError();

  EmulatorOptions missingFile;
  missingFile.tsFile = "/nonexistent/file.ts";
  missingFile.logSink = [](const std::string&) {};
  ZarvoEmulator third(missingFile);
  EXPECT_FALSE(third.Start());
  EXPECT_NE(third.LastError().find("/nonexistent/file.ts"), std::string::npos);
}

TEST_F(EmulatorFaultTest, RestartsAfterStop) {
  emulator->Stop();
  ASSERT_TRUE(emulator->Start());
  EmulatorClient again(emulator->Port());
  EXPECT_FALSE(again.Login("demo", "Sup3r-Secret!").empty());
}

}  // namespace
