// The one translation unit holding the compiled bodies of Asio (with its TLS part) and Beast.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
