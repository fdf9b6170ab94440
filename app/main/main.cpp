#include "app/shell/app_entry.h"
#include "online/account/online_controller.h"

int main(int argc, char** argv) {
  // The online side starts itself once launching has finished.
  OrvantaOnlineController::registerForLaunch();
  return orvanta_application_main(argc, argv);
}
