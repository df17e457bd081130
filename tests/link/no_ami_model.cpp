// A shared library that is not a model: it exports none of the AMI functions.
extern "C" __attribute__((visibility("default"))) int not_a_model() { return 0; }
