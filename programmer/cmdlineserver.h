#pragma once

#include <string>
#include <vector>

// Command-line mode: one run executes the one command named by the first word.
class cCmdLineServer {
public:
    cCmdLineServer();
    ~cCmdLineServer();

    int run(int argc, char* argv[]);

    int help(const std::vector<std::string>& words);

    static const char* const helpText;

private:
    using Handler = int (cCmdLineServer::*)(const std::vector<std::string>&);
};
