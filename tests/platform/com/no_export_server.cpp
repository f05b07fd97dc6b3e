// A shared library that is no COM server: it loads, but exports no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int NotAServer() {
    return 0;
}
