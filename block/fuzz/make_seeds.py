#!/usr/bin/env python3
# Writes the seed corpus of the block fuzzer (see fuzz_case.h for the layout).
#   python3 block/fuzz/make_seeds.py block/fuzz/corpus
import struct, os, sys
out = sys.argv[1]
def head(base=0, neg=False, calc=False, cmp=None, offset=0):
    b = base | (8 if neg else 0) | (16 if calc else 0) | (32 if cmp else 0)
    s = bytes([b, offset + 128])
    if cmp: s += struct.pack('<ii', *cmp)
    return s
SLOT = {'t':0,'dt':1,'fr':2,'vref':3,'fs':4,'vdc':5,'vc':6,'il':7}
def special(i): return bytes([i])
def typical(j, neg=False): return bytes([32 + j + (8 if neg else 0)])
def scaled(j, n): return bytes([48 + j]) + struct.pack('<h', n)
def raw(x): return bytes([128]) + struct.pack('<d', x)
def ncont(n): return bytes([192]) + struct.pack('<i', n)
def ulps(k, up=True): return bytes([(224 if up else 240) + k - 1])
def rec(rep=1, **vals):
    mask = 0; body = b''
    for name in sorted(vals, key=lambda n: SLOT[n]):
        mask |= 1 << SLOT[name]; body += vals[name]
    return bytes([mask]) + body + bytes([rep - 1])
seeds = {
  'operating_point_10k': head() + rec(256) * 4,
  'counter_holds_at_int_max': head(1, offset=-100) + rec(50) + rec(200, fs=typical(3)),
  'peak_at_top_of_range': head(2, offset=-20) + rec(60, dt=ncont(2147483647)),
  'falling_to_the_floor': head(4, neg=True, offset=1) + rec(20, fs=special(6)),
  'non_finite_inputs': head() + rec(30) + rec(30, vdc=typical(1)) + rec(30, vref=special(0))
      + rec(30, vc=special(4), il=special(7), vdc=typical(0)) + rec(30, t=special(1))
      + rec(30, dt=special(8)) + rec(30, fr=special(6), dt=typical(0), t=typical(1))
      + rec(30, vc=raw(1e308), il=special(10), vref=special(13)),
  'switching_changes_mid_run': head() + rec(7) + rec(3, fs=ncont(4)) + rec(10, dt=ulps(1))
      + rec(200, fs=typical(1), dt=typical(2)) + rec(10, fs=ncont(1)) + rec(12, fs=typical(0), dt=typical(0))
      + rec(20, fs=ncont(-3)) + rec(20, fs=typical(0, neg=True)) + rec(30, fs=special(4)),
  'pending_control_and_extreme_compare': head(0, calc=True, cmp=(-2**31, 2**31 - 1)) + rec(40)
      + rec(40, vref=scaled(1, 30000), vdc=scaled(0, 3)),
}
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    open(os.path.join(out, name), 'wb').write(data)
    print(name, len(data))
