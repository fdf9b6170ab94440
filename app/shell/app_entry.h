#pragma once
#include <functional>

class OrvantaAppDelegate;

// The process entry: refuses an unsupported system, else makes the one
// application controller and runs the event loop. Returns 0 in every case.
int orvanta_application_main(int argc, char** argv);
// The same, calling `launched` once launching has finished (a test's station
// drives the application from there).
int orvanta_application_main(int argc, char** argv, const std::function<void(OrvantaAppDelegate&)>& launched);

// The application's names and window rules, once the application object exists.
void orvanta_configure_application();
