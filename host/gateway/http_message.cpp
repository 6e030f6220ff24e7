#include "http_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <zlib.h>

namespace {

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
