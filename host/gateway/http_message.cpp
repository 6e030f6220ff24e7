#include "http_message.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <zlib.h>

namespace {

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr)
    return text;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
              sizeof(text));
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof(text));
  return text;
}

// Adds each of a kind of the connection's values (headers, query arguments) to `to`.
MHD_Result Collect(void* to, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                   size_t valueSize) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(to)->emplace_back(
      std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
  return MHD_YES;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string LocalAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::string();
  return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace

HttpRequest ReadRequest(MHD_Connection* connection, const char* method, const char* url) {
  HttpRequest request;
  request.method = method;
  request.path = url;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, Collect, &request.headers);
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, Collect, &request.params);
  request.remoteAddr = PeerAddress(connection);
  const MHD_ConnectionInfo* fd =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (fd != nullptr)
    request.socket = fd->connect_fd;
  return request;
}

std::string PeerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* peer =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return AddressText(peer != nullptr ? peer->client_addr : nullptr);
}

bool Compressible(const std::string& type) {
  return type.compare(0, 5, "text/") == 0 || type.compare(0, 16, "application/json") == 0 ||
         type.compare(0, 22, "application/javascript") == 0;
}

bool AcceptsGzip(const HttpRequest& request) {
  std::string accepted = request.Header("Accept-Encoding");
  size_t at = accepted.find("gzip");
  // "gzip;q=0" turns it off.
  return at != std::string::npos && accepted.compare(at, 8, "gzip;q=0") != 0;
}

bool Gzip(const std::string& in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.resize(deflateBound(&zs, in.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return result == Z_STREAM_END;
}

bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers)
    if (SameName(header.first, name))
      return true;
  return false;
}

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& header : headers)
    if (SameName(header.first, name))
      return header.second;
  return std::string();
}

bool HttpRequest::HasParam(const std::string& name) const {
  for (const auto& param : params)
    if (param.first == name)
      return true;
  return false;
}

std::string HttpRequest::Param(const std::string& name) const {
  for (const auto& param : params)
    if (param.first == name)
      return param.second;
  return std::string();
}

std::string HttpRequest::LocalAddr() const {
  return socket >= 0 ? LocalAddress(socket) : std::string();
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& header : headers) {
    if (SameName(header.first, name)) {
      header.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

bool HttpResponse::HasHeader(const std::string& name) const {
  for (const auto& header : headers)
    if (SameName(header.first, name))
      return true;
  return false;
}

void HttpResponse::SetContent(std::string text, const std::string& contentType) {
  body = std::move(text);
  type = contentType;
}
