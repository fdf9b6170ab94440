#pragma once

class OrvantaCaptureFiling;
class OrvantaTether;

// Connects the camera connection and capture filing both ways: the worker's
// "DOWNLOADED|" and "RECOVERED|" lines reach the filing; the filing reads the
// download roots, the watching state and the camera's file type, pauses the
// worker and counts recovered photos on the connection. Both objects must
// outlive the connection.
void orvantaConnectFilingToTether(OrvantaCaptureFiling& filing, OrvantaTether& tether);
