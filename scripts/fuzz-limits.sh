# Sourced by fuzz.sh and fuzz-long.sh: the longest input worth giving a target, as a
# libFuzzer flag (nothing: libFuzzer's own choice, from the seeds).
#
# sim_bus_fuzzer: the bus looks for a frame in everything pending each time bytes arrive,
# so an input fed a byte at a time costs the square of its length; after a quarter of an
# hour libFuzzer had grown its inputs to 4 KB and ran 400 a second. A Modbus request is at
# most 256 bytes and a Ravo command a few dozen: 512 holds two frames and garbage around.
# resource_fuzzer: 1 KB holds a panel of every kind of control, and every member type the
# reader checks; longer inputs only repeat them, at a quarter of the speed.
max_len() {
  case $1 in
    sim_bus_fuzzer) echo -max_len=512 ;;
    resource_fuzzer) echo -max_len=1024 ;;
  esac
}
