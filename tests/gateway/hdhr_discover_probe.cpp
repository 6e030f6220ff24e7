// What a media server finds through HDHomeRun's own discovery API (libhdhomerun): one line per
// tuner device, "ID IP TUNERS BASE_URL LINEUP_URL" ("-" for what the API does not give).
#include <arpa/inet.h>
#include <hdhomerun.h>
#include <stdio.h>

int main() {
  const int kMax = 16;
#ifdef ZARVO_HDHOMERUN_V3
  hdhomerun_discover_device_v3_t found[kMax];
  int count = hdhomerun_discover_find_devices_custom_v3(0, HDHOMERUN_DEVICE_TYPE_TUNER,
                                                        HDHOMERUN_DEVICE_ID_WILDCARD, found, kMax);
#else
  hdhomerun_discover_device_t found[kMax];
  int count = hdhomerun_discover_find_devices_custom_v2(0, HDHOMERUN_DEVICE_TYPE_TUNER,
                                                        HDHOMERUN_DEVICE_ID_WILDCARD, found, kMax);
#endif
  if (count < 0) {
    fprintf(stderr, "hdhomerun discovery failed\n");
    return 1;
  }
  for (int i = 0; i < count && i < kMax; i++) {
    in_addr address;
    address.s_addr = htonl(found[i].ip_addr);
#ifdef ZARVO_HDHOMERUN_V3
    const char* lineup = found[i].lineup_url[0] ? found[i].lineup_url : "-";
#else
    const char* lineup = "-";
#endif
    printf("%08X %s %u %s %s\n", found[i].device_id, inet_ntoa(address),
           static_cast<unsigned>(found[i].tuner_count),
           found[i].base_url[0] ? found[i].base_url : "-", lineup);
  }
  return 0;
}
