// The plugin the loader test signs in different ways.
extern "C" __attribute__((visibility("default"))) int brevold_probe_v1() { return 1; }
