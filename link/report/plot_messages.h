// PLplot writes its warnings and errors to standard error itself, and some
// of them (a file it cannot open, tried ten times) no handler of its own
// can silence. While plots are written, its standard error goes to a
// temporary file instead, so nothing of it reaches the console; its exit
// handler (for an error it cannot go on from) prints one line of ours.
#ifndef AMI_LINK_PLOT_MESSAGES_H
#define AMI_LINK_PLOT_MESSAGES_H

#include <string>

namespace ami_link {

// Standard error redirected for its lifetime. Plots are written by one
// thread at a time (PLplot holds one current stream for the process).
class PlotMessages {
  public:
    PlotMessages();
    ~PlotMessages(); // standard error back to where it was
    PlotMessages(const PlotMessages &) = delete;
    PlotMessages &operator=(const PlotMessages &) = delete;

    // What PLplot wrote so far, at most a few lines.
    std::string text() const;

  private:
    int capture_ = -1; // the temporary file, or -1 when none could be made
};

} // namespace ami_link

#endif
