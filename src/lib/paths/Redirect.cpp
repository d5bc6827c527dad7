/*
 * Translates a redirect value into what a child's launch needs: a platform kind with a file path
 * where there is one, and for outputs an optional draining task. A ReadBytes output answers with
 * both a Pipe kind and a task, so the two go together: the task is what empties that pipe. The
 * defaults behind InheritRedirect are thread-local, so they need no lock.
 */
#include "lib/paths/Redirect.h"

#include <vector>

namespace dupra {

namespace {
// A value set in one thread reaches another only by being copied there, as Inherited::install does
// for a new Thread.
thread_local ProcessInput tlIn = Inherit;
thread_local ProcessOutput tlOut = Inherit;
thread_local ProcessOutput tlErr = Inherit;
}  // namespace

ProcessInput InheritRedirect::in() { return tlIn; }
ProcessOutput InheritRedirect::out() { return tlOut; }
ProcessOutput InheritRedirect::err() { return tlErr; }
void InheritRedirect::setIn(const ProcessInput& v) { tlIn = v; }
void InheritRedirect::setOut(const ProcessOutput& v) { tlOut = v; }
void InheritRedirect::setErr(const ProcessOutput& v) { tlErr = v; }

std::optional<PumperTask> ProcessInput::processInput(std::function<ostrel::OutputStream&()>) const {
  return std::nullopt;
}

PlatformRedirect ProcessInput::redirectFrom() const {
  if (std::holds_alternative<PipeRedirect>(v_)) return {PlatformRedirect::Kind::Pipe, {}};
  if (const auto* p = std::get_if<PathRedirect>(&v_))
    return {PlatformRedirect::Kind::ReadFile, p->p.toIO().native()};
  return {PlatformRedirect::Kind::Inherit, {}};
}

std::string ProcessInput::toString() const {
  return std::visit([](const auto& v) { return v.toString(); }, v_);
}

std::optional<PumperTask> ProcessOutput::processOutput(
    std::function<ostrel::InputStream&()> streamWrapper) const {
  const auto* rb = std::get_if<ReadBytes>(&v_);
  if (!rb) return std::nullopt;
  // Copies the shared pointer, so the task keeps the callback alive even after this ProcessOutput
  // is gone.
  auto f = rb->f;
  return PumperTask([f, streamWrapper = std::move(streamWrapper)] {
    ostrel::InputStream& in = streamWrapper();
    Internals::transfer0(in, *f, true);
  });
}

PlatformRedirect ProcessOutput::redirectTo() const {
  if (std::holds_alternative<PipeRedirect>(v_) || std::holds_alternative<ReadBytes>(v_)) {
    return {PlatformRedirect::Kind::Pipe, {}};
  }
  if (const auto* p = std::get_if<PathRedirect>(&v_))
    return {PlatformRedirect::Kind::WriteFile, p->p.toIO().native()};
  return {PlatformRedirect::Kind::Inherit, {}};
}

std::string ProcessOutput::toString() const {
  return std::visit([](const auto& v) { return v.toString(); }, v_);
}

const std::vector<std::string> Internals::emptyStringArray{};

void Internals::transfer0(ostrel::InputStream& src,
                          const std::function<void(const char*, std::size_t)>& sink, bool close) {
  std::vector<char> buf(8192);
  for (;;) {
    const long r = src.read(buf.data(), buf.size());
    if (r < 0) break;
    // Zero bytes is not the end of the stream; only a negative count is, so the sink never sees an
    // empty piece.
    if (r == 0) continue;
    sink(buf.data(), static_cast<std::size_t>(r));
  }
  if (close) src.close();
}

void Internals::transfer(ostrel::InputStream& src, ostrel::OutputStream& dest, bool close) {
  // The close flag concerns src alone; dest is neither flushed nor closed here.
  transfer0(
      src, [&](const char* b, std::size_t n) { dest.write(b, n); }, close);
}

}  // namespace dupra
