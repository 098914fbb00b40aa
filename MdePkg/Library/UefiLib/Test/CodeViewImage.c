/* The smallest AArch64 image the linker makes with a CodeView record. */
unsigned long long _ModuleEntryPoint(void *ImageHandle, void *SystemTable) { return 0; }
