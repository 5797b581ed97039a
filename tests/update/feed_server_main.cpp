// A loopback HTTPS update feed for the update's desktop test. It signs a
// release of PROGRAM as VERSION with the key that the test builds of the
// program trust, and serves it until it is ended:
//
//   update_test_feed DIR VERSION PROGRAM
//
// DIR receives cert.pem (the certificate authority to give the program),
// key.pem, and last of all port (the port it listens on, written once the
// server accepts connections). Served: /manifest.json and /package.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "update/minisign.h"
#include "update/package_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace parlowen;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.string() + ".tmp";
  std::ofstream(temporary, std::ios::binary) << bytes;
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: update_test_feed DIR VERSION PROGRAM\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string version = argv[2];
  fs::create_directories(dir);
  testing::write_loopback_certificate((dir / "cert.pem").string(), (dir / "key.pem").string());

  const testing::TestSigningKey& key = testing::test_build_signing_key();
  if (key.public_key_line() != testing::kTestBuildPublicKey) {
    std::cerr << "update_test_feed: the fixed test key does not match its public key line\n";
    return 1;
  }
  const std::string package = testing::make_tar(
      {testing::tar_dir("bin/"), testing::tar_file("bin/parlowen", read_file(argv[3]), 0755)});
  const std::string signature = key.sign(package, "timestamp:1700000000\tversion:" + version);

  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  const nlohmann::json manifest = {
      {"version", version},
      {"platforms",
       {{"linux-x86_64",
         {{"url", base + "/package"}, {"size", package.size()}, {"signature", update::encode_base64(signature)}}}}}};
  const std::string manifest_text = manifest.dump();
  server.Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest_text, "application/json");
  });
  server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });

  std::thread announce([&] {
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_file(dir / "port", std::to_string(port));
  });
  server.listen_after_bind();
  announce.join();
  return 0;
}
