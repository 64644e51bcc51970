import { fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Dialog } from './Dialog'

describe('Dialog', () => {
  it('closes through the "Close" button and Escape, and Escape reaches only the innermost dialog', () => {
    const outer = vi.fn()
    const inner = vi.fn()
    const { rerender } = render(
      <Dialog title="Edit monitor" onClose={outer}>
        <Dialog title="Discard changes?" onClose={inner} />
      </Dialog>,
    )
    expect(screen.getAllByRole('dialog')).toHaveLength(2)
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })
    expect(inner).toHaveBeenCalledTimes(1)
    expect(outer).not.toHaveBeenCalled()

    rerender(<Dialog title="Edit monitor" onClose={outer} />)
    fireEvent.keyDown(document.body, { key: 'Escape' })
    expect(outer).toHaveBeenCalledTimes(1)
    fireEvent.click(screen.getByRole('button', { name: 'Close' }))
    expect(outer).toHaveBeenCalledTimes(2)
    expect(screen.getByRole('dialog', { name: 'Edit monitor' }).getAttribute('aria-modal')).toBe('true')
  })
})
