// Compiled only to build the suites' shared precompiled header.
