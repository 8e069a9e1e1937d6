// The channels module's static registries.

// Referenced by the link step (cmake/RivnoModule.cmake), so that this file
// is part of every program that links the module.
extern "C" void rivno_registries_channels() {}
