// The part of QEMU's TCG plugin interface (version 1) that the counting
// plugin uses, declared from QEMU's published interface: QEMU exports these
// functions to the plugins it loads with -plugin FILE.so,ARG,...
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef std::uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;

// The interface version the plugin was written for.
extern int qemu_plugin_version;

// Called once when QEMU loads the plugin; `info` is not used here. A result
// other than 0 makes QEMU refuse the plugin.
int qemu_plugin_install(qemu_plugin_id_t id, const void* info, int argc, char** argv);

// Called for every translation block QEMU translates.
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t, struct qemu_plugin_tb*));
std::size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
std::uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);

// Each execution of `tb` adds `imm` to the uint64_t at `ptr` (op 0), in the
// translated code itself.
inline constexpr int kQemuPluginInlineAddU64 = 0;
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, int op, void* ptr,
                                              std::uint64_t imm);

// Each execution of `tb` calls `cb` first; flags 0: the callback reads no
// registers.
inline constexpr int kQemuPluginCbNoRegs = 0;
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb,
                                          void (*cb)(unsigned int vcpu, void* udata), int flags,
                                          void* udata);

// Called when the emulation ends.
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*cb)(qemu_plugin_id_t, void*),
                                    void* udata);
}
