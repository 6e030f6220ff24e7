// The in-process host with faults on demand: any of its services can be made to fail, and
// every call is counted. The host the tests load the add-on into.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "in_process_host.h"

enum class HostCall {
  RegisterAddon,
  RegisterPvr,
  GetSetting,
  QueueNotification,
  OpenFile,
  OpenFileForWrite,
  ReadFile,
  WriteFile,
  SeekFile,
  GetFilePosition,
  GetFileLength,
  CloseFile,
  DeleteFile,
  kCount
};

class FaultyHost : public InProcessHost {
 public:
  using InProcessHost::InProcessHost;

  // While set, the service fails: registration and opens answer null, reads 0, writes and
  // seeks -1, settings and deletes false. With `pathPart`, only opens/deletes of paths holding it.
  void SetFailing(HostCall call, bool failing, const std::string& pathPart = "");
  size_t CallCount(HostCall call) const { return m_calls[static_cast<int>(call)].load(); }

  bool AcceptAddonHelper() override;
  bool AcceptPvrHelper() override;
  bool GetSetting(const char* name, void* value) override;
  void QueueNotification(int level, const char* message) override;
  void* OpenFile(const char* path, unsigned int flags) override;
  void* OpenFileForWrite(const char* path, bool overwrite) override;
  int64_t ReadFile(void* file, void* buffer, int64_t size) override;
  int WriteFile(void* file, const void* buffer, int64_t size) override;
  int64_t SeekFile(void* file, int64_t position, int whence) override;
  int64_t GetFilePosition(void* file) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;
  bool DeleteFile(const char* path) override;

 private:
  // Counts the call; true when it is to fail.
  bool Fails(HostCall call, const char* path = nullptr);

  std::atomic<size_t> m_calls[static_cast<int>(HostCall::kCount)] = {};
  std::mutex m_mutex;
  std::map<int, std::string> m_failing;  // call -> path part ("" = every call)
};
