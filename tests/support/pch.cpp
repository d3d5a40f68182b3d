// Compiled once so that the test programs can reuse its precompiled headers.
