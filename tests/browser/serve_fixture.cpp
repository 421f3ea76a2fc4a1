// The server of a folder, driven through standard input in place of the watch loop, for the
// browser test: it prints the server's URL, then carries out one command a line and answers
// "ok" once it is done.
//   start                           rebuild_starting()
//   finding FILE LINE KIND TEXT...  a finding (KIND error or warning) for the next "done"
//   done [PAGE...]                  rebuild_done() with those pages and the findings gathered
// Usage: serve_fixture FOLDER
#include <iostream>
#include <sstream>
#include <string>

#include "serve/site_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: serve_fixture FOLDER\n";
    return 64;
  }
  skarvel::ServeError error;
  const auto server =
      skarvel::SiteServer::start(skarvel::ServeAddress{"127.0.0.1", 0}, argv[1], error);
  if (server == nullptr) {
    std::cerr << "cannot start: error " << error.error_number << " " << error.detail << "\n";
    return 1;
  }
  std::cout << server->url() << std::endl;
  skarvel::RebuildReport report;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "start") {
      server->rebuild_starting();
    } else if (command == "finding") {
      skarvel::Finding finding;
      std::string kind;
      words >> finding.file >> finding.line >> kind;
      finding.warning = kind == "warning";
      std::getline(words >> std::ws, finding.text);
      report.findings.push_back(finding);
    } else if (command == "done") {
      report.scripts = {"site.txt"};
      for (std::string page; words >> page;)
        report.pages.push_back(page);
      server->rebuild_done(report);
      report = {};
    } else {
      std::cerr << "unknown command: " << line << "\n";
      return 64;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
