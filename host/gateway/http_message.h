// A request as the gateway's HTTP server hands it to a route, and the answer the route fills.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::string remoteAddr;
  int socket = -1;  // the connection's, for LocalAddr()
  std::string body;
  std::vector<std::string> matches;  // the route's captures, [0] the whole path
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params;

  bool HasHeader(const std::string& name) const;
  // The first of the name (any case); empty when there is none.
  std::string Header(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;
  // The address the connection reached (only the pages that hand out addresses ask).
  std::string LocalAddr() const;
};

// A body that comes as it is made (a live stream).
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // Given once, before the first Read: called from any thread when Read, having returned 0, has
  // more.
  virtual void SetWake(std::function<void()> wake) = 0;
  // Copies up to `size` bytes: their count; 0 when nothing is there yet; -1 at the end.
  virtual ssize_t Read(char* buffer, size_t size) = 0;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string type;
  std::string body;
  // A body shared with others (a guide document), not copied: `shared` keeps it alive.
  std::shared_ptr<const void> shared;
  const char* sharedData = nullptr;
  size_t sharedSize = 0;
  // A live body: no length, and the connection closes after it.
  std::shared_ptr<HttpBodySource> source;
  // Set by a handler whose answer waits (on a tuner): run on one of the slow threads, it fills
  // this response; the connection waits without a thread meanwhile.
  std::function<void(HttpResponse&)> later;

  void SetHeader(const std::string& name, const std::string& value);
  void SetContent(std::string text, const std::string& contentType);
  bool HasHeader(const std::string& name) const;
};

// Whether a client's Accept-Encoding takes gzip.
bool AcceptsGzip(const HttpRequest& request);
// Text, JSON and scripts: what is worth compressing.
bool Compressible(const std::string& type);
// `in` as a gzip member; false when zlib failed.
bool Gzip(const std::string& in, std::string& out);
struct MHD_Connection;
// A libmicrohttpd connection's request head as the routes read it.
HttpRequest ReadRequest(MHD_Connection* connection, const char* method, const char* url);
// The numeric text of the connection's peer address.
std::string PeerAddress(MHD_Connection* connection);
