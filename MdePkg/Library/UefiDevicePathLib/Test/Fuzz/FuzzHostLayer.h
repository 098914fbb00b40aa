// The small host layer the device-path fuzz targets carry, built with clang apart from the gcc
// tree: pool from the C library and a debug channel that aborts on assertions.
#pragma once

// Points gBS at boot services whose pool comes from the C library (once per process).
void FuzzUseHostPool();
