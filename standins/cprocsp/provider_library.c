/* Stand-in for one of the cryptography provider's shared libraries: it
 * exports one function that names the library, so that the module stand-in,
 * linked against all three, needs them at run time as the real module needs
 * the provider's. LIBRARY_FUNCTION and LIBRARY_NAME come from the build. */
__attribute__((visibility("default"))) const char *LIBRARY_FUNCTION(void) {
  return LIBRARY_NAME;
}
