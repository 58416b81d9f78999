// The studio's C API: what the page's worker calls in the WebAssembly build of the bench's
// units. Every call takes a scenario as TOML text with the name it is shown under in messages
// and the figures (the file name a user dropped, say), and returns a JSON document as text
// that stays valid until the next call:
//
//   {"ok": true, ...}                           the work was done
//   {"ok": false, "exit": 2, "message": "..."}  bad input (exit 2) or a failed run (exit 1),
//                                               with the message vsibench prints after
//                                               "vsibench: "
//
// The same source compiles natively, so its results can be compared with vsibench's.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One run of the scenario on the exact engine with the block core in this process, its
// [block] section setting the gains. On success: "figures" (the document `vsibench --json`
// writes, as a string, so that its numbers keep their digits), "table" (what vsibench prints),
// "verdict_line", "exit" (0, or 3 when a limit failed, 1 when the run failed), "message",
// "waves" (each plotted signal as the minimum and maximum over `columns` columns of the run),
// "spectra" (each steady window's harmonic amplitudes of vc).
const char* vsi_studio_run(const char* toml, const char* source, int columns);

// The loop model of the scenario with its gains: the document `vsibench analyse --json`
// writes ("analysis"), the frequency responses at each operating point ("responses"), the
// worst spectral radius on an L × C grid ("map").
const char* vsi_studio_analyse(const char* toml, const char* source);

// `vsibench design` for the scenario: `poles` as --poles takes them, or, when empty, the target
// `bandwidth_hz` (> 0) with `damping`; with neither, where the block's own gains put the poles.
// On success: "design" (the document of `design --json`), "toml" (the [block] section of
// `design --toml`), "table" (what design prints).
const char* vsi_studio_design(const char* toml, const char* source, const char* poles,
                              double bandwidth_hz, double damping);

// The built-in default scenario as TOML ("toml"), as `vsibench --print-default` prints it.
const char* vsi_studio_default_scenario(void);

#ifdef __cplusplus
}
#endif
