#pragma once
// The environment the page's web process starts with. WebKitGTK starts its
// web process with our own environment: JavaScriptCore reads its options from
// variables named JSC_<option> there, and WebKit its painting choices from
// WEBKIT_* variables.
#include <string>

namespace ov::platform {

// Whether `dri_dir` holds a GPU render node ("renderD128" and so on) that this
// user may open, through which WebKit's GL reaches a graphics card.
bool has_render_node(const std::string& dri_dir);

inline constexpr const char* kWebProcessMallocTunables =
    "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456:glibc.malloc.hugetlb=1";

// Sets what the web process needs before it is started; a value the user set
// already is kept.
//
// JavaScriptCore's optimising WebAssembly tier (OMG) makes the 3D view's STEP
// reader (several MB of WebAssembly) many times slower, not faster: its
// functions are huge, and while they are recompiled the reading waits. Measured
// here with WebKitGTK 2.50 on a 571 KiB model: 11-12 s to read with OMG, 1.2 s
// with the baseline tier alone (BBQ), about what Node's optimised code takes.
// Only that tier is left out; the JavaScript tiers are untouched.
//
// WebKit paints the page's layers with Skia's GL backend. Where no render node
// can be opened (most virtual machines and containers, a machine without a
// graphics card) that GL is Mesa's software rasterizer, which paints the same
// layers slower than Skia's own CPU raster and first compiles a shader program
// for each new kind of layer content (about two dozen for the first page of
// results, against 2 with CPU painting). There the layers are painted on the
// CPU: measured on such a machine, the first search after start reached the
// screen in a median 102 ms instead of 153 (slowest 148 instead of 583) on a
// 20,000-part library and in 115 instead of 143 at a million parts; later
// searches in about the same time or a little less. WebGL (the 3D view) draws
// through GL either way. `dri_dir` is where the render nodes are looked for.
//
// Memory the page frees is kept for its next use. WebKit's own allocator gives
// freed pages back to the system within a fraction of a second, so every new
// page of results painted its layers into memory the kernel had to supply and
// clear again (a third of the main thread's time while searching, on a machine
// where that costs 10 us per 4 KiB page). With "Malloc" WebKit allocates with
// the C library's malloc instead, in every process of ours that starts WebKit's
// allocator afterwards (this one included). The C library reads its tunables
// only when a process starts, so kWebProcessMallocTunables (blocks up to
// 32 MiB served from its heap, memory given back only once 256 MiB lie free at
// its end) reach the web and network processes, not this one. Measured on such
// a machine, later searches reached the screen in a median 43 ms instead of 60
// on a 20,000-part library and 79 instead of 105 at a million parts. WebKit's
// allocator hardening (heaps kept apart by type) goes with it: those processes
// run the application's own scripts only (the page has no other, and the
// window loads no other page), though they do read outside data (part texts,
// footprints, 3D models, the account's picture).
//
// The heap also asks for huge pages. It still grows while searching (the
// page's small blocks split the freed buffers), and every page of results
// repaints the list's tiles around the view (a dozen of about 1 MiB: all of
// them, as the list's height changes) into new buffers, partly from that new
// memory; the kernel then supplies it 2 MiB at a time instead of 4 KiB. The C
// library gives that advice only where the kernel's setting is "madvise" (the
// usual one; under "always" the heap gets huge pages unasked, under "never"
// none), and for the main thread's heap only. Measured on the machine above,
// in three interleaved pairs of five runs: scroll to the next page painted in
// a median 66-75 ms instead of 97-103 on a 20,000-part library, the first
// search after start in 62-73 instead of 72-84; the web process as large
// (343 MB against 341 after six searches, its heap 5 MB more).
//
// The variables set here are for our window's processes only: programs we
// start (a browser for a link, the import tool) do not get them. Call it
// before any other thread runs: it changes the environment.
void prepare_web_process_environment(const std::string& dri_dir = "/dev/dri");

}  // namespace ov::platform
