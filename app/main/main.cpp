#include "app/shell/app_entry.h"
#include "ipad/ipad_controller.h"
#include "online/account/online_controller.h"
#include "online/engine/upload_engine.h"
#include "voice/voice_controller.h"

int main(int argc, char** argv) {
  // The online side starts itself once launching has finished, with its
  // upload engine.
  OrvantaUploadEngine::install();
  OrvantaOnlineController::registerForLaunch();
  // Voda Zozur too, once launching has finished.
  OrvantaVoiceController::registerForLaunch();
  // iPad sharing is present and not started: its hook does nothing.
  OrvantaIPadController::registerForLaunch();
  return orvanta_application_main(argc, argv);
}
