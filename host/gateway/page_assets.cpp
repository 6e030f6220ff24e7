/*
 * Serves the files built into the program and writes the head of the pages that use them. The
 * version put into an asset's address is also its ETag, so a new version gets a new address and is
 * fetched despite the long cache life.
 */
#include "page_assets.h"

#include <string.h>

#include "embedded_assets.h"
#include "markup_text.h"

namespace {

const EmbeddedAsset* FindAsset(const std::string& name) {
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (name == kEmbeddedAssets[i].name)
      return &kEmbeddedAssets[i];
  }
  return nullptr;
}

}  // namespace

std::string AssetPath(const std::string& name) {
  const EmbeddedAsset* asset = FindAsset(name);
  // An unknown name gets a path without a version, which AssetReply() answers with 404.
  return "/assets/" + name + (asset ? std::string("?v=") + asset->version : std::string());
}

PageReply AssetReply(const std::string& name, const PageRequest& request) {
  const EmbeddedAsset* asset = FindAsset(name);
  if (asset == nullptr)
    return TextReply(404, "no such file: /assets/" + name.substr(0, 80));
  PageReply reply;
  std::string tag = std::string("\"") + asset->version + "\"";
  reply.headers.emplace_back("ETag", tag);
  // 604800 seconds are seven days.
  reply.headers.emplace_back("Cache-Control", "max-age=604800");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.type = asset->type;
  // Searching for the quoted tag also finds it within a list or behind a W/ prefix. The 304
  // carries the headers but no body.
  if (request.ifNoneMatch.find(tag) != std::string::npos || request.ifNoneMatch == "*") {
    reply.status = 304;
    return reply;
  }
  reply.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
  return reply;
}

// The head is closed but the body is left to the caller. Deferred scripts run in the order given,
// after the page is parsed.
std::string PageHead(const std::string& title, const PageRequest& request,
                     const std::vector<std::string>& scripts) {
  // The empty icon keeps browsers from asking for /favicon.ico.
  std::string out =
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\"><title>" +
      XmlEscaped(title) + "</title><link rel=icon href=\"data:,\"><link rel=stylesheet href=\"" +
      XmlEscaped(PageLink(request, AssetPath("page.css"))) + "\">";
  for (const std::string& script : scripts)
    out +=
        "<script defer src=\"" + XmlEscaped(PageLink(request, AssetPath(script))) + "\"></script>";
  return out + "</head>\n";
}
