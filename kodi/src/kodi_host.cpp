/*
 * Carries the bridge's service calls over to Kodi's add-on API. Settings, notifications and path
 * operations are single calls whose result goes straight back. An opened file is wrapped in a
 * KodiFile, which owns the Kodi handle and lets the XBMC half work on it without seeing a Kodi
 * type. The wrapper leaves here as a bridge::File in a unique_ptr, so whoever holds that pointer
 * decides when the file closes.
 */
#include "kodi_host.h"

#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/General.h>

namespace {

// Sole owner of one opened CFile. Destroying the wrapper destroys the CFile, which closes the file
// in Kodi, so there is no separate close method.
class KodiFile : public bridge::File {
 public:
  explicit KodiFile(std::unique_ptr<kodi::vfs::CFile> file) : m_file(std::move(file)) {}

  int64_t Read(void* buffer, int64_t size) override {
    ssize_t got = m_file->Read(buffer, static_cast<size_t>(size));
    // bridge::File::Read has no error value, so a negative result from Kodi becomes 0, the same as
    // nothing available: -1 gives 0, while 4096 stays 4096.
    return got < 0 ? 0 : got;
  }
  int64_t Write(const void* buffer, int64_t size) override {
    return m_file->Write(buffer, static_cast<size_t>(size));
  }
  void Flush() override { m_file->Flush(); }
  int64_t Seek(int64_t offset, int whence) override { return m_file->Seek(offset, whence); }
  int64_t Truncate(int64_t size) override { return m_file->Truncate(size); }
  int64_t GetPosition() override { return m_file->GetPosition(); }
  int64_t GetLength() override { return m_file->GetLength(); }
  int GetChunkSize() override { return m_file->GetChunkSize(); }

 private:
  std::unique_ptr<kodi::vfs::CFile> m_file;
};

}  // namespace

bool KodiHost::GetSettingText(const std::string& name, std::string& value) {
  return kodi::addon::CheckSettingString(name, value);
}

bool KodiHost::GetSettingBool(const std::string& name, bool& value) {
  return kodi::addon::CheckSettingBoolean(name, value);
}

bool KodiHost::GetSettingInt(const std::string& name, int& value) {
  return kodi::addon::CheckSettingInt(name, value);
}

void KodiHost::QueueNotification(bridge::NotificationLevel level, const std::string& message) {
  // Tested from the most severe level down; what is neither an error nor a warning is shown as
  // information.
  QueueMsg type = level == bridge::NotificationLevel::kError     ? QUEUE_ERROR
                  : level == bridge::NotificationLevel::kWarning ? QUEUE_WARNING
                                                                 : QUEUE_INFO;
  kodi::QueueNotification(type, "", message);
}

std::unique_ptr<bridge::File> KodiHost::OpenFile(const std::string& path, unsigned int flags) {
  // Kodi's read of a network stream otherwise waits until the whole request is filled: the
  // timeshift recorder's 64 KiB pieces held each channel a quarter of a second behind live.
  if (path.compare(0, 7, "http://") == 0 || path.compare(0, 8, "https://") == 0)
    flags |= ADDON_READ_TRUNCATED;
  auto file = std::make_unique<kodi::vfs::CFile>();
  // Only a successfully opened CFile gets wrapped; on failure it is destroyed here and the caller
  // receives null.
  if (!file->OpenFile(path, flags))
    return nullptr;
  return std::make_unique<KodiFile>(std::move(file));
}

std::unique_ptr<bridge::File> KodiHost::OpenFileForWrite(const std::string& path, bool overwrite) {
  auto file = std::make_unique<kodi::vfs::CFile>();
  if (!file->OpenFileForWrite(path, overwrite))
    return nullptr;
  return std::make_unique<KodiFile>(std::move(file));
}

bool KodiHost::FileExists(const std::string& path) {
  return kodi::vfs::FileExists(path);
}

bool KodiHost::DeleteFile(const std::string& path) {
  return kodi::vfs::DeleteFile(path);
}

bool KodiHost::CreateDirectory(const std::string& path) {
  return kodi::vfs::CreateDirectory(path);
}

bool KodiHost::DirectoryExists(const std::string& path) {
  return kodi::vfs::DirectoryExists(path);
}

bool KodiHost::RemoveDirectory(const std::string& path) {
  return kodi::vfs::RemoveDirectory(path);
}
