/* Added to the default link of an installer: the package text goes last in
   the file, after the writable data, on a page boundary and so in a loadable
   segment of its own. A file cut short inside the text loses only text: the
   code and data stay whole, and the program can see for itself that the text
   is incomplete. The segment starts with the program headers (moved there
   after the link), so the kernel refuses a file cut anywhere before the text
   instead of loading it. */
SECTIONS
{
  .zlvr_package_text ALIGN(CONSTANT(MAXPAGESIZE)) : { KEEP(*(.zlvr_package_text)) }
}
INSERT AFTER .bss;
