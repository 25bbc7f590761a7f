/*
 * Turns argv into typed option values and leftover operands for a program that declares its
 * options with add, calls parse_and_check, then reads the results through get, exist and rest.
 * Options sit behind a common interface, owned by a map keyed on the long name, while a second
 * list of raw pointers keeps definition order for the usage text. Parsing hands a value's text to
 * its option, whose reader converts it. A reader rejects text by throwing; the option turns that
 * into false, and the parser turns false into an error line.
 */
#pragma once

// The option parser of the two provisioning tools: named options with an
// optional short letter, a type, a required flag, a default and a help text.
// Usage errors are collected while parsing; check() ends the process with the
// usage text. Definition and lookup errors are cmdline::cmdline_error.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace cmdline {

class cmdline_error : public std::exception {
  public:
    explicit cmdline_error(const std::string& msg) : msg_(msg) {}
    const char* what() const noexcept override { return msg_.c_str(); }

  private:
    std::string msg_;
};

namespace detail {

// Formatted extraction that must consume the whole text.
template <class T>
T lexical_read(const std::string& text) {
    std::istringstream ss(text);
    T value;
    // Leading whitespace is skipped by the extraction, but anything left behind it is refused: "
    // 12" reads as 12, while "12 ", "12x", an empty text and a number too large for T throw. value
    // is uninitialised until the extraction succeeds, so it must not be used before this test.
    if (!(ss >> value) || ss.peek() != std::char_traits<char>::eof()) throw std::bad_cast();
    return value;
}

// Declared without a general body, so an option type with no specialization below fails at link
// time. A new option type needs one here.
template <class T>
std::string readable_typename();
template <>
inline std::string readable_typename<int>() {
    return "int";
}
template <>
inline std::string readable_typename<unsigned int>() {
    return "unsigned int";
}
template <>
inline std::string readable_typename<std::string>() {
    return "string";
}

// Covers the numeric types; strings need the specialization below because std::to_string does not
// take them.
template <class T>
std::string default_value_text(const T& value) {
    return std::to_string(value);
}
template <>
inline std::string default_value_text<std::string>(const std::string& value) {
    return value;
}

}  // namespace detail

template <class T>
struct default_reader {
    T operator()(const std::string& text) const { return detail::lexical_read<T>(text); }
};

// The stream extraction would turn "-1" into 4294967295; an unsigned option
// refuses any minus sign instead.
template <>
struct default_reader<unsigned int> {
    unsigned int operator()(const std::string& text) const {
        // These are the characters the extraction would skip, so a minus sign hidden behind
        // blanks, as in " -1", is found too. "-0" is refused as well.
        const size_t first = text.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string::npos && text[first] == '-') throw std::bad_cast();
        return detail::lexical_read<unsigned int>(text);
    }
};

template <>
struct default_reader<std::string> {
    // The text is taken as it stands, blanks included, and an empty one is accepted: --name= sets
    // an empty string.
    std::string operator()(const std::string& text) const { return text; }
};

// Both bounds are included: range(1, 10) accepts "1" and "10" and refuses "11". Conversion goes
// through default_reader, so an unsigned range also refuses a minus sign.
template <class T>
struct range_reader {
    range_reader(const T& low, const T& high) : low_(low), high_(high) {}
    T operator()(const std::string& text) const {
        const T value = default_reader<T>()(text);
        // The option's set catches this exception, so the user sees "option value is invalid" with
        // the name and text, not "range_error".
        if (value < low_ || value > high_) throw cmdline_error("range_error");
        return value;
    }

  private:
    T low_;
    T high_;
};

template <class T>
range_reader<T> range(const T& low, const T& high) {
    return range_reader<T>(low, high);
}

class parser {
  public:
    parser() = default;
    ~parser() = default;
    // A copy would be wrong: ordered_ points at objects that options_ owns through unique_ptr.
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;

    // A flag.
    void add(const std::string& name, char short_name = 0, const std::string& desc = "") {
        define(name, std::make_unique<option_without_value>(name, short_name, desc));
    }

    // A valued option read with the default reader.
    template <class T>
    void add(const std::string& name, char short_name = 0, const std::string& desc = "",
             bool need = true, const T def = T()) {
        add(name, short_name, desc, need, def, default_reader<T>());
    }

    // A valued option read with the given reader.
    template <class T, class F>
    void add(const std::string& name, char short_name, const std::string& desc, bool need,
             const T def, F reader) {
        define(name, std::make_unique<option_with_value_with_reader<T, F>>(name, short_name, need,
                                                                           def, desc, reader));
    }

    void footer(const std::string& text) { footer_ = text; }
    void set_program_name(const std::string& name) { prog_name_ = name; }

    // True only when the command line set the option; a default value does not count. An
    // undeclared name throws.
    bool exist(const std::string& name) const { return find(name)->is_set(); }

    template <class T>
    const T& get(const std::string& name) const {
        // T must be exactly the type given to add: an option added as int cannot be read as
        // unsigned int, and a flag has no value to read. The reader's type does not matter, since
        // the cast stops at the base class that knows only T.
        const auto* p = dynamic_cast<const option_with_value<T>*>(find(name));
        if (p == nullptr) throw cmdline_error("type mismatch flag '" + name + "'");
        return p->get();
    }

    const std::vector<std::string>& rest() const { return others_; }

    bool parse(int argc, const char* const argv[]) {
        // Only the errors and the operands start afresh; options set by an earlier parse keep
        // their values and still count as set.
        errors_.clear();
        others_.clear();
        if (argc < 1) {
            errors_.push_back("argument number must be longer than 0");
            return false;
        }
        // A name given through set_program_name beforehand wins over argv[0].
        if (prog_name_.empty()) prog_name_ = argv[0];

        // Maps a short letter to its long name, rebuilt per parse from the declared options. Two
        // options sharing a letter end the parse here, before an argument is looked at.
        std::map<char, std::string> lookup;
        for (const auto& entry : options_) {
            if (entry.first.empty()) continue;
            const char initial = entry.second->short_name();
            if (initial == 0) continue;
            if (lookup.count(initial) != 0) {
                lookup[initial] = "";
                errors_.push_back(std::string("short option '") + initial + "' is ambiguous");
                return false;
            }
            lookup[initial] = entry.first;
        }

        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.compare(0, 2, "--") == 0) {
                // Only the first equals sign splits, so --def=a=b gives the option def the value
                // "a=b". A bare "--" does not end the options; it is looked up as an option with
                // an empty name.
                const size_t eq = arg.find('=', 2);
                if (eq != std::string::npos) {
                    set_option(arg.substr(2, eq - 2), arg.substr(eq + 1));
                    continue;
                }
                const std::string name = arg.substr(2);
                const auto it = options_.find(name);
                if (it == options_.end()) {
                    errors_.push_back("undefined option: --" + name);
                    continue;
                }
                if (it->second->has_value()) {
                    if (i + 1 >= argc) {
                        errors_.push_back("option needs value: --" + name);
                        continue;
                    }
                    // The next argument is the value whatever it looks like, even with a leading
                    // dash: --offset -5 passes "-5". Stepping i keeps it from being parsed again
                    // as an option.
                    ++i;
                    set_option(name, argv[i]);
                } else {
                    set_option(name);
                }
            } else if (arg.compare(0, 1, "-") == 0) {
                // A lone "-" is dropped: it is neither an operand nor an error.
                if (arg.size() == 1) continue;
                for (size_t j = 1; j < arg.size(); ++j) {
                    const char letter = arg[j];
                    const auto it = lookup.find(letter);
                    if (it == lookup.end()) {
                        errors_.push_back(std::string("undefined short option: -") + letter);
                        continue;
                    }
                    if (it->second.empty()) {
                        errors_.push_back(std::string("ambiguous short option: -") + letter);
                        continue;
                    }
                    // Only the last letter of a group can take the next argument as its value.
                    // With a valued option p, "-vp 5" sets v and gives p the value 5, but "-p5"
                    // reports that p needs a value and then looks up 5 as a letter.
                    const bool last = j + 1 == arg.size();
                    if (last && i + 1 < argc && options_.at(it->second)->has_value()) {
                        ++i;
                        set_option(it->second, argv[i]);
                    } else {
                        set_option(it->second);
                    }
                }
            } else {
                others_.push_back(arg);
            }
        }

        // Runs after the arguments are read, so these errors follow those from the loop and
        // error() shows an earlier mistake first. A required option given a bad value the first
        // time yields two entries: the invalid value, then the missing option.
        for (const auto& entry : options_) {
            if (!entry.second->valid()) errors_.push_back("need option: --" + entry.first);
        }
        return errors_.empty();
    }

    // Ends the process with the usage text (status 0) when help is asked for
    // or nothing was given, and with the first error and the usage (status 1)
    // after a usage error; returns otherwise.
    void check(int argc, bool ok) {
        // Help is tested before the errors, so asking for it works even when required options are
        // missing. With no arguments and nothing required, ok is true and the program carries on.
        // exist throws unless an option named help is declared, which parse_and_check sees to.
        if ((argc == 1 && !ok) || exist("help")) {
            std::cerr << usage() << std::flush;
            std::exit(0);
        }
        if (!ok) {
            std::cerr << error() << std::endl << usage() << std::flush;
            std::exit(1);
        }
    }

    void parse_and_check(int argc, const char* const argv[]) {
        // A help option declared by the caller is kept, and a second call does not define it
        // twice.
        if (options_.count("help") == 0) add("help", '?', "print this message");
        check(argc, parse(argc, argv));
    }
    void parse_and_check(int argc, char* argv[]) {
        parse_and_check(argc, const_cast<const char* const*>(argv));
    }

    std::string error() const { return errors_.empty() ? "" : errors_[0]; }
    const std::vector<std::string>& errors() const { return errors_; }

    std::string usage() const {
        std::ostringstream oss;
        oss << "usage: " << prog_name_ << " ";
        // ordered_ gives the order of the add calls; options_ would list the names alphabetically.
        for (const auto* opt : ordered_) {
            if (opt->required()) oss << opt->short_description() << " ";
        }
        oss << "[options] ... " << footer_ << std::endl;
        oss << "options:" << std::endl;

        size_t width = 0;
        for (const auto* opt : ordered_) width = std::max(width, opt->name().size());
        // Descriptions start four columns past the longest name: with "version" (7) as the
        // longest, the width is 11 and "help" gets 7 blanks.
        width += 4;
        for (const auto* opt : ordered_) {
            if (opt->short_name() != 0) {
                oss << "  -" << opt->short_name() << ", ";
            } else {
                // Six blanks, as wide as "  -x, ", so the long names line up.
                oss << "      ";
            }
            oss << "--" << opt->name() << std::string(width - opt->name().size(), ' ')
                << opt->description() << std::endl;
        }
        return oss.str();
    }

  private:
    // Lets the parser handle options of different value types alike. Of the two set forms, one
    // takes a value and the other none; false means the form does not suit the option or the text
    // was refused, and the caller records the error.
    class option_base {
      public:
        virtual ~option_base() = default;
        virtual bool has_value() const = 0;
        virtual bool set(const std::string& value) = 0;
        virtual bool set() = 0;
        virtual bool is_set() const = 0;
        virtual bool valid() const = 0;
        virtual bool required() const = 0;
        virtual const std::string& name() const = 0;
        virtual char short_name() const = 0;
        virtual const std::string& description() const = 0;
        virtual std::string short_description() const = 0;
    };

    class option_without_value : public option_base {
      public:
        option_without_value(const std::string& name, char short_name, const std::string& desc)
            : name_(name), short_name_(short_name), desc_(desc) {}
        bool has_value() const override { return false; }
        bool set(const std::string&) override { return false; }
        bool set() override {
            has_ = true;
            return true;
        }
        bool is_set() const override { return has_; }
        bool valid() const override { return true; }
        bool required() const override { return false; }
        const std::string& name() const override { return name_; }
        char short_name() const override { return short_name_; }
        const std::string& description() const override { return desc_; }
        std::string short_description() const override { return "--" + name_; }

      private:
        std::string name_;
        char short_name_;
        std::string desc_;
        bool has_ = false;
    };

    template <class T>
    class option_with_value : public option_base {
      public:
        // desc_ is declared before def_ and so initialised first; the description is therefore
        // built from the parameters, not from the members.
        option_with_value(const std::string& name, char short_name, bool need, const T& def,
                          const std::string& desc)
            : name_(name),
              short_name_(short_name),
              need_(need),
              desc_(full_description(desc, need, def)),
              def_(def),
              actual_(def) {}

        const T& get() const { return actual_; }

        bool has_value() const override { return true; }
        bool set(const std::string& value) override {
            try {
                // read may throw before the assignment, so a refused text leaves the previous
                // value and has_ untouched. When an option is repeated, the last accepted value
                // stays.
                actual_ = read(value);
                has_ = true;
            } catch (const std::exception&) {
                return false;
            }
            return true;
        }
        bool set() override { return false; }
        bool is_set() const override { return has_; }
        // A required option must be given on the command line; its default does not satisfy it.
        bool valid() const override { return !need_ || has_; }
        bool required() const override { return need_; }
        const std::string& name() const override { return name_; }
        char short_name() const override { return short_name_; }
        const std::string& description() const override { return desc_; }
        std::string short_description() const override {
            return "--" + name_ + "=" + detail::readable_typename<T>();
        }

      protected:
        virtual T read(const std::string& text) = 0;

      private:
        // Adds the type, and for an optional one the default: "port" with int and 80 becomes "port
        // (int [=80])", or "port (int)" when required.
        static std::string full_description(const std::string& desc, bool need, const T& def) {
            return desc + " (" + detail::readable_typename<T>() +
                   (need ? "" : " [=" + detail::default_value_text<T>(def) + "]") + ")";
        }

        std::string name_;
        char short_name_;
        bool need_;
        std::string desc_;
        bool has_ = false;
        T def_;
        T actual_;
    };

    // Keeps the reader's type F out of option_with_value<T>, so that get can find the value
    // knowing T alone.
    template <class T, class F>
    class option_with_value_with_reader : public option_with_value<T> {
      public:
        // The default is stored without passing through the reader, so a range does not check it.
        option_with_value_with_reader(const std::string& name, char short_name, bool need,
                                      const T& def, const std::string& desc, F reader)
            : option_with_value<T>(name, short_name, need, def, desc), reader_(reader) {}

      private:
        T read(const std::string& text) override { return reader_(text); }
        F reader_;
    };

    void define(const std::string& name, std::unique_ptr<option_base> opt) {
        if (options_.count(name) != 0) throw cmdline_error("multiple definition: " + name);
        // The raw pointer is taken before the move empties opt. It stays valid because moving a
        // unique_ptr does not move the object, and options are not removed while the parser lives.
        ordered_.push_back(opt.get());
        options_[name] = std::move(opt);
    }

    const option_base* find(const std::string& name) const {
        const auto it = options_.find(name);
        // Throws instead of recording an error, since the name comes from the program and not from
        // the user.
        if (it == options_.end()) throw cmdline_error("there is no flag: --" + name);
        return it->second.get();
    }

    void set_option(const std::string& name) {
        const auto it = options_.find(name);
        if (it == options_.end()) {
            errors_.push_back("undefined option: --" + name);
            return;
        }
        // Flags accept this form. A valued option refuses it, which is how a short letter without
        // a value is reported.
        if (!it->second->set()) errors_.push_back("option needs value: --" + name);
    }

    void set_option(const std::string& name, const std::string& value) {
        const auto it = options_.find(name);
        if (it == options_.end()) {
            errors_.push_back("undefined option: --" + name);
            return;
        }
        // False covers a text the reader refused and also a value given to a flag, as in --help=1.
        if (!it->second->set(value)) {
            errors_.push_back("option value is invalid: --" + name + "=" + value);
        }
    }

    std::map<std::string, std::unique_ptr<option_base>> options_;
    // Does not own; the objects belong to options_.
    std::vector<option_base*> ordered_;
    std::string footer_;
    std::string prog_name_;
    std::vector<std::string> others_;
    std::vector<std::string> errors_;
};

}  // namespace cmdline
