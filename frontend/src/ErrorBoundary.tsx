import { Component, type ComponentChildren } from 'preact';

// Whatever a page throws while drawing, the user gets a message and a way on, never a blank page.
export class ErrorBoundary extends Component<{ children: ComponentChildren }, { failed: string | null }> {
  state = { failed: null as string | null };

  componentDidCatch(error: unknown) {
    this.setState({ failed: error instanceof Error ? error.message : String(error) });
  }

  render() {
    if (this.state.failed === null) return this.props.children;
    return (
      <section class="panel problem" role="alert">
        <h1>Something went wrong</h1>
        <p>This page could not be shown ({this.state.failed}).</p>
        <button type="button" onClick={() => location.reload()}>
          Reload the page
        </button>
      </section>
    );
  }
}
