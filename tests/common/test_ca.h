// A certificate authority of the test's own, made with the openssl command in
// a directory: root.pem and root.key, then leaf certificates NAME.pem (the
// leaf and the root) and NAME.key for the subject and alternative names a
// test asks for. Nothing is downloaded and no key is built in.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace test_ca {

inline bool have_openssl() { return system("command -v openssl >/dev/null 2>&1") == 0; }

inline std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The root "Test Root" in dir.
inline bool make_root(const std::string& dir) {
    std::ofstream(dir + "/ca.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n"
                                      "[v3_ca]\nbasicConstraints=critical,CA:TRUE\n"
                                      "keyUsage=critical,keyCertSign,cRLSign\n";
    std::string cmd = "cd '" + dir +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem"
                      " -subj '/CN=Test Root' -days 30 -config ca.cnf -extensions v3_ca 2>/dev/null";
    return system(cmd.c_str()) == 0;
}

// An RSA-2048 leaf "name.pem" (leaf then root) and "name.key", signed by the
// root, with the common name and the subjectAltName text ("DNS:a,IP:1.2.3.4").
inline bool make_leaf(const std::string& dir, const std::string& name, const std::string& common_name,
                      const std::string& alt_names) {
    std::ofstream(dir + "/" + name + ".cnf") << "[leaf]\nbasicConstraints=CA:FALSE\nsubjectAltName=" << alt_names
                                             << "\n";
    std::string cmd = "cd '" + dir + "' && openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " +
                      name + ".csr -subj '/CN=" + common_name + "' 2>/dev/null && openssl x509 -req -in " + name +
                      ".csr -CA root.pem -CAkey root.key -CAcreateserial -out " + name + ".leaf -days 30 -extfile " +
                      name + ".cnf -extensions leaf 2>/dev/null && cat " + name + ".leaf root.pem > " + name + ".pem";
    return system(cmd.c_str()) == 0;
}

}  // namespace test_ca
