#pragma once
// The environment the page's web process starts with. WebKitGTK starts its
// web process with our own environment, and JavaScriptCore reads its options
// from variables named JSC_<option> there.
#include <glib.h>

namespace ov::platform {

// JavaScriptCore's optimising WebAssembly tier (OMG) makes the 3D view's STEP
// reader (several MB of WebAssembly) many times slower, not faster: its
// functions are huge, and while they are recompiled the reading waits. Measured
// here with WebKitGTK 2.50 on a 571 KiB model: 11-12 s to read with OMG, 1.2 s
// with the baseline tier alone (BBQ), about what Node's optimised code takes.
// Only that tier is left out; the JavaScript tiers are untouched. A value the
// user set already is kept.
inline void prepare_web_process_environment() { g_setenv("JSC_useOMGJIT", "false", FALSE); }

}  // namespace ov::platform
