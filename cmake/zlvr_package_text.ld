/* Added to the default link of an installer: the package text goes last in
   the file, after the writable data, on a page boundary and so in a loadable
   segment of its own. A file cut short then loses only text: the code and
   data that the kernel needs to start the program stay whole, and the
   program can see for itself that the text is incomplete. */
SECTIONS
{
  .zlvr_package_text ALIGN(CONSTANT(MAXPAGESIZE)) : { KEEP(*(.zlvr_package_text)) }
}
INSERT AFTER .bss;
