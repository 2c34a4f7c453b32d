# Build settings that name outside services or fix stored-data constants.
# The service addresses can be overridden at run time by an environment
# variable of the same name (see core/ServiceConfig).
set(VYRA_SERVER_HOST_1 "rendezvous1.vyrasource.net" CACHE STRING "First rendezvous server host")
set(VYRA_SERVER_HOST_2 "rendezvous2.vyrasource.net" CACHE STRING "Second rendezvous server host")
set(VYRA_CLOUD_BASE_URL "https://cloud.vyrasource.net/" CACHE STRING "Cloud API base address")
set(VYRA_WATCH_ALERT_BASE_URL "https://alerts.vyrasource.net/" CACHE STRING "Watch-alert upload base address")
set(VYRA_WEB_HOST "www.vyrasource.net" CACHE STRING "Host of the help and home pages")
set(VYRA_DOWNLOAD_URL "https://www.vyrasource.net/download" CACHE STRING "Software download page")
set(VYRA_UPDATE_FEED_URL "https://www.vyrasource.net/update/linux.json" CACHE STRING
  "Update feed: the newest version and its download page, as JSON")
# Keystream seeds of the stored-password scrambling. Changing either makes
# every stored password unreadable, so they are fixed for the life of the data.
set(VYRA_CAMERA_PASSWORD_SEED "1196037433" CACHE STRING "Seed of the camera-password keystream (1 .. 2^31-2)")
set(VYRA_ACCOUNT_PASSWORD_SEED "719885386" CACHE STRING "Seed of the account-password keystream (1 .. 2^31-2)")

set(VYRA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${VYRA_GENERATED_DIR}/BuildConfig.h @ONLY)
