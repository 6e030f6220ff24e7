#include "zarvo_pvr_client.h"

#include "libXBMC_pvr.h"

ZarvoPVRClient::ZarvoPVRClient(CHelper_libXBMC_addon* addonHelper, CHelper_libXBMC_pvr* pvrHelper,
                               const std::string& login, const std::string& password)
    : m_zarvoTV(addonHelper, login, password), m_addonHelper(addonHelper), m_pvrHelper(pvrHelper) {}

ZarvoPVRClient::~ZarvoPVRClient() {
  // The stream goes first, while the session that served its URL is still open; m_zarvoTV
  // logs out as the last member to go.
  CloseLiveStream();
}

void ZarvoPVRClient::SetTimeshiftEnabled(bool enable) {
  m_isTimeshiftEnabled = enable;
}

void ZarvoPVRClient::SetAddFavoritesGroup(bool addFavoritesGroup) {
  if (m_addFavoritesGroup.exchange(addFavoritesGroup) != addFavoritesGroup) {
    m_pvrHelper->TriggerChannelGroupsUpdate();
  }
}

bool ZarvoPVRClient::IsTimeshiftEnabled() const {
  return m_isTimeshiftEnabled;
}

void ZarvoPVRClient::SetStreamerId(int32_t streamerId) {
  PLATFORM::CLockObject lock(m_zarvoMutex);
  m_zarvoTV.SetStreamerId(streamerId);
}
