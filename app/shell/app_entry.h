#pragma once

// The process entry: refuses an unsupported system, else makes the one
// application controller and runs the event loop. Returns 0 in every case.
int orvanta_application_main(int argc, char** argv);

// The application's names and window rules, once the application object exists.
void orvanta_configure_application();
