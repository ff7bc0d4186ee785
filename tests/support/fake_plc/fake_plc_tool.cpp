// kestrane_fake_plc: the fake PLC as a program, for tests whose PLC client is
// another process (the owner program run as a child). TEST ONLY.
//
//   kestrane_fake_plc SCRIPT RECORD
//
// Reads the JSON script SCRIPT (fake_plc_script.h), listens as it says, writes
// its record (fake_plc_record.h) to RECORD and prints "ready PORT" on standard
// output. From then on RECORD is rewritten whole, through a rename, after every
// change, so another process may read it at any moment. SIGTERM or SIGINT (or
// the end of the process that started it) stops it: it ends every connection,
// writes RECORD a last time and exits 0. Exit 2: bad usage or script; exit 1:
// it cannot listen (outside a private network, for one).

#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/fake_plc/fake_plc.h"
#include "support/fake_plc/fake_plc_script.h"
#include "util/json_record.h"

namespace {

namespace support = kestrane::test_support;

bool write_whole(const std::string& path, const kestrane::util::Bytes& bytes) {
  const std::string staged = path + ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(staged, path, error);
  return !error;
}

std::optional<kestrane::util::Bytes> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return kestrane::util::Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kestrane_fake_plc SCRIPT RECORD\n";
    return 2;
  }
  const std::string record_path = argv[2];
  const auto text = read_whole(argv[1]);
  if (!text) {
    std::cerr << "kestrane_fake_plc: cannot read " << argv[1] << "\n";
    return 2;
  }
  auto script = support::read_fake_plc_script(*text);
  if (!script) {
    std::cerr << "kestrane_fake_plc: " << script.error() << "\n";
    return 2;
  }

  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A test that dies must not leave its fake PLC behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  bool written = true;
  auto plc = support::FakePlc::start(std::move(*script), [&](const support::FakePlcRecord& record) {
    written = write_whole(record_path, kestrane::util::serialize_record_bytes(record)) && written;
  });
  if (!plc) {
    std::cerr << "kestrane_fake_plc: " << plc.error() << "\n";
    return 1;
  }
  std::cout << "ready " << (*plc)->port() << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*plc)->stop();
  if (!written) {
    std::cerr << "kestrane_fake_plc: could not write " << record_path << "\n";
    return 1;
  }
  return 0;
}
