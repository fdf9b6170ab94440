#include "app/shell/app_entry.h"

int main(int argc, char** argv) { return orvanta_application_main(argc, argv); }
