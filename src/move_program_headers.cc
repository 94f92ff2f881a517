// Build tool, run on every linked installer: moves the program header table
// from the start of the file into the block that the package text unit
// reserves at the start of the last loadable segment, just before the text.
//
// Usage: zlvr_move_program_headers EXECUTABLE
//
// The kernel reads the program headers before it commits to a new program;
// where the file ends before them, execve fails (EIO) and the caller's old
// program reports it. With the headers at the start of the file, a file cut
// inside the code or data was loaded anyway and then ended by a fault. Now
// every cut before the text is refused cleanly, and every cut inside the
// text leaves whole code that says the file is incomplete.
//
// The headers must stay readable in memory: the C library's start-up takes
// them from AT_PHDR to set up thread-local storage. Older kernels and QEMU
// give AT_PHDR as the first segment's address minus its offset plus e_phoff,
// newer kernels as the address where the segment holding e_phoff maps it. So
// that both are right, the last segment is moved further into the file (zero
// bytes inserted before it) until its address less its offset equals the
// first segment's; what follows it (section headers, symbols) moves along.
//
// Same input, same output. Run again on its own output, it changes nothing.
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reserved by the package text unit: zero bytes, a page.
constexpr std::uint64_t kBlockSize = 4096;

int fail(const std::string& what) {
  std::fprintf(stderr, "zlvr_move_program_headers: %s\n", what.c_str());
  return 1;
}

template <typename T>
T& at(std::vector<char>& file, std::uint64_t offset) {
  return *reinterpret_cast<T*>(file.data() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: zlvr_move_program_headers EXECUTABLE");
  const std::string path = argv[1];

  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail("stat " + path + ": " + std::strerror(errno));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path + ": " + std::strerror(errno));
  std::vector<char> file(static_cast<std::size_t>(st.st_size));
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  if (!in || in.peek() != std::char_traits<char>::eof()) return fail("cannot read " + path);
  in.close();

  if (file.size() < sizeof(Elf64_Ehdr)) return fail(path + ": not an ELF file");
  // Copied out: the header is rewritten into another buffer below.
  Elf64_Ehdr header = at<Elf64_Ehdr>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phnum == 0 || (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr))) {
    return fail(path + ": not a 64-bit little-endian ELF file");
  }
  const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > file.size() || tableSize > file.size() - header.e_phoff) {
    return fail(path + ": program headers beyond the end of the file");
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  std::memcpy(segments.data(), file.data() + header.e_phoff, tableSize);

  // The first loadable segment by address, and the last one in the file.
  int first = -1;
  int last = -1;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type != PT_LOAD) continue;
    if (first < 0 || segments[i].p_vaddr < segments[first].p_vaddr) first = i;
    if (last < 0 || segments[i].p_offset > segments[last].p_offset) last = i;
  }
  if (first < 0 || first == last) return fail(path + ": fewer than two loadable segments");
  Elf64_Phdr& text = segments[last];
  if (text.p_flags != PF_R || text.p_filesz < kBlockSize + tableSize ||
      text.p_offset > file.size() || text.p_filesz > file.size() - text.p_offset) {
    return fail(path + ": the last segment is not the package text's");
  }

  const std::uint64_t firstBias = segments[first].p_vaddr - segments[first].p_offset;
  if (header.e_phoff == text.p_offset && text.p_vaddr - text.p_offset == firstBias) {
    return 0;  // already moved
  }
  for (std::uint64_t i = 0; i < kBlockSize; ++i) {
    if (file[text.p_offset + i] != 0) {
      return fail(path + ": no free block at the start of the package text's segment");
    }
  }
  if (text.p_vaddr - text.p_offset < firstBias) {
    return fail(path + ": the package text's segment lies too far into the file");
  }
  const std::uint64_t oldOffset = text.p_offset;
  const std::uint64_t shift = text.p_vaddr - firstBias - oldOffset;
  if (text.p_align > 1 && shift % text.p_align != 0) {
    return fail(path + ": the package text's segment cannot move to its address less " +
                "the first segment's bias");
  }

  // Everything from the old start of the segment on moves by shift.
  for (auto& segment : segments) {
    if (segment.p_offset >= oldOffset && segment.p_filesz > 0) segment.p_offset += shift;
    if (segment.p_type == PT_PHDR) {
      segment.p_offset = oldOffset + shift;
      segment.p_vaddr = text.p_vaddr;
      segment.p_paddr = text.p_vaddr;
    }
  }
  header.e_phoff = oldOffset + shift;
  // A caller whose execvp hands a file the kernel refused to /bin/sh (env,
  // GLib's spawning) has the shell run the header's bytes as commands, and
  // e_machine's byte 0x3e is a ">" that creates a file. A ")" in the
  // header's padding, before it, is a syntax error on the first line: the
  // shell parses that whole line first and so runs nothing.
  header.e_ident[EI_PAD] = ')';
  std::uint64_t sectionTable = header.e_shoff;
  if (header.e_shnum != 0) {
    const std::uint64_t sectionTableSize = std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
    if (sectionTable > file.size() || sectionTableSize > file.size() - sectionTable) {
      return fail(path + ": section headers beyond the end of the file");
    }
    for (int i = 0; i < header.e_shnum; ++i) {
      auto& section = at<Elf64_Shdr>(file, sectionTable + i * sizeof(Elf64_Shdr));
      if (section.sh_offset >= oldOffset && section.sh_type != SHT_NULL) {
        section.sh_offset += shift;
      }
    }
    if (sectionTable >= oldOffset) header.e_shoff += shift;
  }

  // Patched in place; the zero bytes are inserted as the file is written.
  std::memcpy(file.data(), &header, sizeof header);
  std::memcpy(file.data() + oldOffset, segments.data(), tableSize);
  const std::string part = path + ".part";
  std::ofstream output(part, std::ios::binary | std::ios::trunc);
  const std::vector<char> zeros(shift, 0);
  output.write(file.data(), static_cast<std::streamsize>(oldOffset));
  output.write(zeros.data(), static_cast<std::streamsize>(shift));
  output.write(file.data() + oldOffset, static_cast<std::streamsize>(file.size() - oldOffset));
  output.close();
  if (!output) return fail("cannot write " + part);
  if (chmod(part.c_str(), st.st_mode & 07777) != 0) {
    return fail("chmod " + part + ": " + std::strerror(errno));
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    return fail("cannot rename " + part + ": " + std::strerror(errno));
  }
  return 0;
}
