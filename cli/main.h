// The front end's entry point.
#pragma once

namespace dorvex {

int main(int argc, char** argv);

}  // namespace dorvex
